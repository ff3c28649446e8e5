#pragma once
// The window program's side of the seams: real dialogs for the Prompter, the
// desktop's browser, and posting to the window thread through a context object.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>

#include "app/browser.hpp"
#include "app/prompter.hpp"
#include "app/window_thread.hpp"

namespace gui {

// QMessageBox, QInputDialog and QFileDialog over `parent`.
class QtPrompter : public app::Prompter {
 public:
  explicit QtPrompter(QWidget* parent) : parent_(parent) {}
  void show_box(app::BoxKind kind, std::string_view title, std::string_view text) override;
  bool ask_yes_no(std::string_view title, std::string_view text) override;
  std::optional<std::string> ask_text(std::string_view title, std::string_view prompt, bool masked,
                                      std::string_view initial) override;
  std::optional<std::filesystem::path> ask_save_file(std::string_view title,
                                                     std::string_view suggested_name,
                                                     const app::FileFilter& filter) override;
  std::optional<std::filesystem::path> ask_open_file(std::string_view title,
                                                     const app::FileFilter& filter) override;

 private:
  QPointer<QWidget> parent_;
};

// The desktop's default browser.
app::BrowserOpener desktop_browser();

// Posts to the thread of `context` (the window). The window calls close()
// before it is destroyed; from then on posts are dropped, and tasks already
// posted die with the context, so nothing runs against a destroyed window.
class QtWindowThread : public app::WindowThread {
 public:
  // `on_failure` gets the message of a task that threw (on the window thread).
  QtWindowThread(QObject* context, std::function<void(const std::string&)> on_failure);
  void post(Task task) override;
  void close();

 private:
  std::mutex mutex_;  // held while posting, so close() cannot pass a post in flight
  QObject* context_;
  std::function<void(const std::string&)> on_failure_;
};

}  // namespace gui
