#pragma once
// The window shown while a release downloads: one label, no bar, no button.
// It is modal so nothing else starts meanwhile, but it runs no event loop of
// its own: the download reports back through the window thread, and closing
// it by hand does not stop the download.
#include <QDialog>
#include <string_view>

class QLabel;

namespace gui {

inline constexpr std::string_view kUpdateProgressTitle = "업데이트";
inline constexpr int kUpdateProgressWidth = 360;
inline constexpr int kUpdateProgressHeight = 120;

class UpdateProgressWindow : public QDialog {
  // Q_OBJECT so that findChild tells it from other dialogs.
  Q_OBJECT

 public:
  UpdateProgressWindow(QWidget* main_window, std::string_view latest_version);
  QLabel* label() const { return label_; }

 private:
  QLabel* label_ = nullptr;
};

}  // namespace gui
