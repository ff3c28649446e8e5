#pragma once
// The tab "설정". An empty page until the settings tab is built.
#include <QWidget>

namespace gui {

class App;

class SettingsTab : public QWidget {
 public:
  SettingsTab(App& app, QWidget* parent);

 private:
  App& app_;
};

}  // namespace gui
