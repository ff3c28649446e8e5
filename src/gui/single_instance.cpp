/*
 * Holds one run per program folder and lets a later start raise the first one's window. The
 * running instance keeps a file lock and a local socket server whose name both sides derive from
 * the folder. A later start connects, sends a short request and waits for "ok", which the server
 * writes after raising the window. The lock must be held before an instance is built, because the
 * constructor removes an existing channel of that name.
 */
#include "gui/single_instance.hpp"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

#include "base/locations.hpp"

namespace gui {
namespace {

constexpr char kFrontRequest[] = "front\n";

}  // namespace

QString instance_channel_name(const std::filesystem::path& program_dir) {
  // A short name: a socket path has a length limit, and the folder may hold Hangul.
  std::error_code ec;
  // The canonical path makes different spellings of one folder, such as one through "..", give one
  // name. If it cannot be had, the path is used as given.
  const auto canonical = std::filesystem::weakly_canonical(program_dir, ec);
  const QByteArray digest = QCryptographicHash::hash(
      QByteArray::fromStdString(base::path_utf8(ec ? program_dir : canonical)),
      QCryptographicHash::Sha256);
  // The name has 29 characters whatever the folder's length: the prefix's 5 and 24 hex digits of
  // the digest.
  return QStringLiteral("moru-") + QString::fromLatin1(digest.toHex().left(24));
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::filesystem::path& program_dir) {
  auto lock = base::platform::FileLock::try_lock(program_dir / base::utf8_path(kInstanceLockName));
  if (!lock) return nullptr;
  return adopt(program_dir, std::move(lock));
}

std::unique_ptr<SingleInstance> SingleInstance::adopt(
    const std::filesystem::path& program_dir, std::unique_ptr<base::platform::FileLock> lock) {
  // The constructor is private, so std::make_unique could not reach it.
  std::unique_ptr<SingleInstance> instance(new SingleInstance(program_dir));
  instance->lock_ = std::move(lock);
  return instance;
}

SingleInstance::SingleInstance(const std::filesystem::path& program_dir) {
  server_ = new QLocalServer(this);
  // Limits the channel to the same user's processes; it has to be set before listen to take
  // effect.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  const QString name = instance_channel_name(program_dir);
  // The lock is ours, so a channel of that name is left over from a run that
  // crashed: it is taken over.
  QLocalServer::removeServer(name);
  server_->listen(name);  // without the channel a later start still ends; it only cannot raise us
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        // The request may arrive in pieces, and its first letter is enough. If "f" comes alone it
        // is answered at once, and the rest, "ront\n", holds no 'f' and is ignored.
        if (!socket->readAll().contains('f')) return;
        bring_to_front();
        socket->write("ok\n");
        socket->flush();
      });
    }
  });
}

void SingleInstance::bring_to_front() {
  if (window_) {
    // show() alone would leave a minimised window minimised.
    if (window_->isMinimized()) window_->showNormal();
    window_->show();
    window_->raise();
    window_->activateWindow();
  }
  emit front_requested();
}

void tell_already_running(const std::filesystem::path& program_dir, app::Prompter& prompter) {
  ask_running_window_to_front(program_dir);
  prompter.show_information(kAlreadyRunningTitle, kAlreadyRunningText);
}

bool ask_running_window_to_front(const std::filesystem::path& program_dir, int timeout_ms) {
  // The waits below block without needing an event loop. Each has the full timeout, so with 2000
  // ms the call can take up to about 6 seconds.
  QLocalSocket socket;
  socket.connectToServer(instance_channel_name(program_dir));
  if (!socket.waitForConnected(timeout_ms)) return false;
  socket.write(kFrontRequest);
  if (!socket.waitForBytesWritten(timeout_ms)) return false;
  return socket.waitForReadyRead(timeout_ms) && socket.readAll().startsWith("ok");
}

}  // namespace gui
