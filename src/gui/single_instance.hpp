#pragma once
// One window per program folder. Two windows on one folder would watch the
// same positions, alert every exit twice and halve the KakaoTalk quota, so
// the first start holds a lock file in the program folder for its whole run
// (the system drops it with the process, so a crash leaves nothing stuck) and
// listens on a local channel named after that folder. A second start finds
// the lock taken, asks the first, through that channel, to bring its window
// to the front, tells the user so in Korean and ends. Window thread only.
#include <QObject>
#include <QPointer>
#include <filesystem>
#include <memory>
#include <string_view>

#include "app/prompter.hpp"
#include "base/platform.hpp"

class QLocalServer;
class QWidget;

namespace gui {

inline constexpr std::string_view kInstanceLockName = "모루새초단타_실행중.lock";
inline constexpr std::string_view kAlreadyRunningTitle = "이미 실행 중";
inline constexpr std::string_view kAlreadyRunningText =
    "모루새초단타가 이 프로그램 폴더에서 이미 실행 중입니다.\n"
    "실행 중인 창을 앞으로 가져왔습니다. 작업 표시줄에서도 찾을 수 있습니다.";

// The local channel's name for `program_dir`: the same folder gives the same
// name, another folder another.
QString instance_channel_name(const std::filesystem::path& program_dir);

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // The first run on `program_dir` (its lock taken, its channel listening),
  // or null when another run holds it. Throws when the folder cannot hold the lock.
  static std::unique_ptr<SingleInstance> claim(const std::filesystem::path& program_dir);
  // The same with the lock already taken (at the start, before Qt is loaded).
  static std::unique_ptr<SingleInstance> adopt(const std::filesystem::path& program_dir,
                                               std::unique_ptr<base::platform::FileLock> lock);

  // The window that a later start brings to the front.
  void set_window(QWidget* window) { window_ = window; }

 signals:
  // A later start asked for the window (after it was brought forward).
  void front_requested();

 private:
  explicit SingleInstance(const std::filesystem::path& program_dir);
  void bring_to_front();

  std::unique_ptr<base::platform::FileLock> lock_;
  QLocalServer* server_ = nullptr;
  QPointer<QWidget> window_;
};

// The second start's part: asks the running window to the front, then says so.
void tell_already_running(const std::filesystem::path& program_dir, app::Prompter& prompter);

// Asks the run that holds `program_dir` to bring its window to the front;
// false when no run answered within `timeout_ms`.
bool ask_running_window_to_front(const std::filesystem::path& program_dir, int timeout_ms = 2000);

}  // namespace gui
