#include "gui/qt_seams.hpp"

#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QUrl>

#include "base/locations.hpp"
#include "gui/look.hpp"

namespace gui {
namespace {

QString filter_text(const app::FileFilter& filter) {
  return qt_text(filter.description) + QStringLiteral(" (") + qt_text(filter.pattern) +
         QStringLiteral(")");
}

std::optional<std::filesystem::path> chosen(const QString& name) {
  if (name.isEmpty()) return std::nullopt;
  return base::utf8_path(std_text(name));
}

// A file dialog in Korean (use_korean_file_columns); the file picked, if any.
std::optional<std::filesystem::path> pick_file(QWidget* parent, std::string_view title,
                                               QFileDialog::AcceptMode mode,
                                               std::string_view suggested_name,
                                               const app::FileFilter& filter) {
  QFileDialog dialog(parent, qt_text(title), {}, filter_text(filter));
  dialog.setAcceptMode(mode);
  dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile
                                                     : QFileDialog::ExistingFile);
  if (!suggested_name.empty()) dialog.selectFile(qt_text(suggested_name));
  use_korean_file_columns(dialog);
  dialog.resize(760, 460);  // wide enough for a Korean date beside the name
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return chosen(dialog.selectedFiles().value(0));
}

// Qt hands a queued call to the window thread under a lock of its own, inside
// the library, where ThreadSanitizer cannot see it. The posting thread holds
// this one while it builds the call, and the call takes it before it reads
// what was built, so the sanitizer sees the hand-over that is there.
std::mutex handover_mutex;

}  // namespace

void QtPrompter::show_box(app::BoxKind kind, std::string_view title, std::string_view text) {
  switch (kind) {
    case app::BoxKind::information:
      QMessageBox::information(parent_, qt_text(title), qt_text(text));
      break;
    case app::BoxKind::warning:
      QMessageBox::warning(parent_, qt_text(title), qt_text(text));
      break;
    case app::BoxKind::error:
      QMessageBox::critical(parent_, qt_text(title), qt_text(text));
      break;
  }
}

bool QtPrompter::ask_yes_no(std::string_view title, std::string_view text) {
  return QMessageBox::question(parent_, qt_text(title), qt_text(text),
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::optional<std::string> QtPrompter::ask_text(std::string_view title, std::string_view prompt,
                                                bool masked, std::string_view initial) {
  bool ok = false;
  const QString text = QInputDialog::getText(parent_, qt_text(title), qt_text(prompt),
                                             masked ? QLineEdit::Password : QLineEdit::Normal,
                                             qt_text(initial), &ok);
  if (!ok) return std::nullopt;
  return std_text(text);
}

std::optional<std::filesystem::path> QtPrompter::ask_save_file(std::string_view title,
                                                               std::string_view suggested_name,
                                                               const app::FileFilter& filter) {
  return pick_file(parent_, title, QFileDialog::AcceptSave, suggested_name, filter);
}

std::optional<std::filesystem::path> QtPrompter::ask_open_file(std::string_view title,
                                                               const app::FileFilter& filter) {
  return pick_file(parent_, title, QFileDialog::AcceptOpen, {}, filter);
}

app::BrowserOpener desktop_browser() {
  return [](const std::string& url) { QDesktopServices::openUrl(QUrl(qt_text(url))); };
}

QtWindowThread::QtWindowThread(QObject* context, std::function<void(const std::string&)> on_failure)
    : context_(context), on_failure_(std::move(on_failure)) {}

void QtWindowThread::post(Task task) {
  std::lock_guard lock(mutex_);
  if (!context_) return;
  std::lock_guard building(handover_mutex);
  // A queued call bound to the context: Qt discards it when the context is
  // destroyed before it runs.
  QMetaObject::invokeMethod(
      context_,
      [task = std::move(task), on_failure = on_failure_] {
        { std::lock_guard handed_over(handover_mutex); }
        try {
          task();
        } catch (const std::exception& e) {
          if (on_failure) on_failure(e.what());
        } catch (...) {
          if (on_failure) on_failure({});
        }
      },
      Qt::QueuedConnection);
}

void QtWindowThread::close() {
  std::lock_guard lock(mutex_);
  context_ = nullptr;
}

}  // namespace gui
