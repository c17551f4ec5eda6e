#include "singleinstance.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace pelora::desktop {

namespace {
// A request is one short line; anything longer is not ours.
constexpr qsizetype kMaxRequestBytes = 1024;
constexpr int kConnectTimeoutMs = 3000;
constexpr int kConnectRetryMs = 100;
constexpr int kWriteTimeoutMs = 2000;
// Enough of the folder's hash to tell folders apart in a short socket name.
constexpr qsizetype kFolderHashHexDigits = 16;

// Whether the peer of a connected socket runs as this user. The socket's
// folder and mode keep others out already; this holds even where the
// runtime folder is shared.
bool sameUser(qintptr descriptor) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        return false;
    }
    return peer.uid == ::getuid();
}
}  // namespace

QString InstanceChannel::socketPathFor(const QString& dataFolder) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        folder = QDir::tempPath();
    }
    // A folder that does not exist yet has no canonical path.
    const QDir folderDir(dataFolder);
    const QString canonical =
        folderDir.exists() ? folderDir.canonicalPath() : folderDir.absolutePath();
    const QByteArray hash =
        QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(folder).absoluteFilePath(
        QStringLiteral("pelora-%1-%2")
            .arg(::getuid())
            .arg(QString::fromLatin1(hash.left(kFolderHashHexDigits))));
}

InstanceChannel::InstanceChannel(QString socketPath) : path_(std::move(socketPath)) {}

InstanceChannel::~InstanceChannel() = default;

bool InstanceChannel::listen() {
    // The lock decides who is first; it goes with its process, so a copy
    // that crashed leaves a lock the next start sees to be stale.
    lock_ = std::make_unique<QLockFile>(path_ + QStringLiteral(".lock"));
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        if (lock_->error() == QLockFile::LockFailedError) {
            lock_.reset();
            return false;
        }
        // No lock to be had at all (a full or read-only runtime folder):
        // run alone rather than not at all.
        error_ = QStringLiteral("Cannot lock %1.lock").arg(path_);
    }
    // A socket left behind by a crashed copy is no one's now.
    QLocalServer::removeServer(path_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path_)) {
        error_ = server_->errorString();
        server_.reset();
        return true;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(),
                     [this] { accept(); });
    return true;
}

bool InstanceChannel::handOver(const QString& request) {
    QLocalSocket socket;
    // The first copy may hold the lock and not listen yet.
    const QDeadlineTimer deadline(kConnectTimeoutMs);
    socket.connectToServer(path_);
    while (!socket.waitForConnected(kConnectRetryMs)) {
        if (deadline.hasExpired()) {
            error_ = socket.errorString();
            return false;
        }
        QThread::msleep(kConnectRetryMs);
        socket.connectToServer(path_);
    }
    QByteArray line = request.toUtf8();
    line.replace('\n', ' ');
    socket.write(line + '\n');
    const bool written = socket.waitForBytesWritten(kWriteTimeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(kWriteTimeoutMs);
    }
    if (!written) {
        error_ = socket.errorString();
    }
    return written;
}

void InstanceChannel::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!sameUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A short request may arrive together with the hang-up: what came
        // before it still counts.
        const auto drain = [this, socket] {
            while (socket->canReadLine()) {
                const QByteArray line = socket->readLine(kMaxRequestBytes + 1);
                if (!line.endsWith('\n')) {
                    socket->abort();  // longer than any request
                    return;
                }
                if (handler_) {
                    handler_(QString::fromUtf8(line.chopped(1)));
                }
            }
            if (socket->bytesAvailable() > kMaxRequestBytes) {
                socket->abort();
            }
        };
        QObject::connect(socket, &QLocalSocket::readyRead, socket, drain);
        QObject::connect(socket, &QLocalSocket::disconnected, socket, [socket, drain] {
            drain();
            socket->deleteLater();
        });
        drain();
    }
}

}  // namespace pelora::desktop
