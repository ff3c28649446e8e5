#pragma once
// The tab "내 포지션". An empty page until the position tab is built; its
// refresh and the entry dialog are safe no-ops meanwhile.
#include <QWidget>
#include <string>

namespace gui {

class App;

class PositionTab : public QWidget {
 public:
  PositionTab(App& app, QWidget* parent);

  // Shows the recorded open positions and the risk line afresh.
  void refresh();
  // The entry record dialog for a candidate double-clicked in the signal tab;
  // `price` is the suggested price as bare digits.
  void open_entry_dialog(const std::string& code, const std::string& name,
                         const std::string& price);

 private:
  App& app_;
};

}  // namespace gui
