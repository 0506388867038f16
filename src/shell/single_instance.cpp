#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <optional>
#include <system_error>

#include <QLocalSocket>

#include "app/instance_handover.hpp"

namespace tallyfern::shell {
namespace {

// The connecting or listening peer's user, from the kernel.
std::optional<uid_t> peer_uid(qintptr descriptor) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (descriptor < 0 || ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED,
                                       &credentials, &size) != 0) {
        return std::nullopt;
    }
    return credentials.uid;
}

// How long a connect or write to a local socket may take; local sockets answer at once unless
// the listener is wedged.
constexpr int kSocketWaitMs = 2000;

// A lock file beside the socket, opened for flock: never through a link, never another file.
std::expected<platform::UniqueFd, std::string> open_lock_file(const std::filesystem::path& path) {
    platform::UniqueFd fd(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!fd) {
        return std::unexpected("the instance lock could not be opened: " +
                               std::string(std::strerror(errno)));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        return std::unexpected(std::string("the instance lock path holds something else"));
    }
    return fd;
}

// flock, again after a signal; `wait` false answers false at once when another holds it.
std::expected<bool, std::string> lock_file(int fd, bool wait) {
    for (;;) {
        if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        if (!wait && errno == EWOULDBLOCK) {
            return false;
        }
        return std::unexpected("the instance lock could not be taken: " +
                               std::string(std::strerror(errno)));
    }
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept_pending);
}

std::filesystem::path SingleInstance::start_lock_path(const std::filesystem::path& socket_path) {
    return socket_path.parent_path() / (socket_path.filename().string() + ".start");
}

std::filesystem::path SingleInstance::running_lock_path(const std::filesystem::path& socket_path) {
    return socket_path.parent_path() / (socket_path.filename().string() + ".lock");
}

void SingleInstance::release() {
    server_.close();
    running_lock_.reset();
}

std::expected<SingleInstance::Handover, std::string> SingleInstance::try_hand_over(
    const std::filesystem::path& socket_path) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socket_path.string()));
    if (!socket.waitForConnected(kSocketWaitMs)) {
        if (socket.error() == QLocalSocket::ServerNotFoundError ||
            socket.error() == QLocalSocket::ConnectionRefusedError) {
            return Handover::NoServer;
        }
        return std::unexpected("the running instance could not be reached: " +
                               socket.errorString().toStdString());
    }
    const auto uid = peer_uid(socket.socketDescriptor());
    if (!uid || *uid != ::geteuid()) {
        socket.abort();
        return std::unexpected(std::string("the instance socket belongs to another user"));
    }
    const auto message = app::kHandoverMessage;
    socket.write(message.data(), static_cast<qint64>(message.size()));
    if (!socket.waitForBytesWritten(kSocketWaitMs) && socket.bytesToWrite() > 0) {
        return std::unexpected(std::string("the running instance did not take the hand-over"));
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(kSocketWaitMs);
    }
    return Handover::Delivered;
}

std::expected<SingleInstance::Claim, std::string> SingleInstance::claim(
    const std::filesystem::path& socket_path, Options options) {
    if (!options.open_to_all_users) {
        if (auto prepared = app::prepare_instance_folder(socket_path); !prepared) {
            return std::unexpected(std::move(prepared.error()));
        }
    }
    // Starts decide one at a time: the start lock is held from the first connect until this
    // start either handed over or listens, so no start can find the socket missing while
    // another is about to listen on it.
    auto start_lock = open_lock_file(start_lock_path(socket_path));
    if (!start_lock) {
        return std::unexpected(std::move(start_lock.error()));
    }
    if (auto locked = lock_file(start_lock->get(), true); !locked) {
        return std::unexpected(std::move(locked.error()));
    }
    auto handed = try_hand_over(socket_path);
    if (!handed) {
        return std::unexpected(std::move(handed.error()));
    }
    if (*handed == Handover::Delivered) {
        return Claim::HandedOver;
    }
    // The running lock is held for the life of the running instance: when it is taken, nobody
    // else runs, whatever the socket's folder holds.
    auto running = open_lock_file(running_lock_path(socket_path));
    if (!running) {
        return std::unexpected(std::move(running.error()));
    }
    auto free = lock_file(running->get(), false);
    if (!free) {
        return std::unexpected(std::move(free.error()));
    }
    if (!*free) {
        return std::unexpected(
            std::string("the running instance does not answer at the instance socket"));
    }
    struct stat info {};
    if (::lstat(socket_path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) {
            return std::unexpected(std::string("the instance socket path holds something else"));
        }
        // Nobody answers: a socket left by an instance that ended without cleaning up.
        std::error_code ignored;
        std::filesystem::remove(socket_path, ignored);
    }
    if (options.before_listen) {
        options.before_listen();
    }
    server_.setSocketOptions(options.open_to_all_users ? QLocalServer::WorldAccessOption
                                                       : QLocalServer::UserAccessOption);
    if (!server_.listen(QString::fromStdString(socket_path.string()))) {
        return std::unexpected("the instance socket could not be opened: " +
                               server_.errorString().toStdString());
    }
    running_lock_ = std::move(*running);
    return Claim::Primary;
}

void SingleInstance::accept_pending() {
    while (QLocalSocket* peer = server_.nextPendingConnection()) {
        const auto uid = peer_uid(peer->socketDescriptor());
        if (!uid || *uid != ::geteuid()) {
            peer->abort();
            peer->deleteLater();
            emit peerRefused(uid ? static_cast<unsigned>(*uid) : ~0U);
            continue;
        }
        // One hand-over per connection; whatever follows it is not read.
        struct Received {
            QByteArray bytes;
            bool done = false;
        };
        auto received = std::make_shared<Received>();
        auto read_handover = [this, peer, received] {
            if (received->done) {
                return;
            }
            QByteArray* buffer = &received->bytes;
            // One byte beyond the cap is enough to know the message is oversized.
            const qint64 room = static_cast<qint64>(app::kHandoverReadCap) + 1 - buffer->size();
            buffer->append(peer->read(room));
            if (buffer->size() > static_cast<qsizetype>(app::kHandoverReadCap)) {
                received->done = true;
                peer->abort();
                peer->deleteLater();
                return;
            }
            if (app::is_handover_message(std::string_view(
                    buffer->constData(), static_cast<std::size_t>(buffer->size())))) {
                received->done = true;
                peer->disconnectFromServer();
                emit handoverReceived();
            }
        };
        connect(peer, &QLocalSocket::readyRead, this, read_handover);
        if (peer->bytesAvailable() > 0) {
            read_handover();
        }
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    }
}

}  // namespace tallyfern::shell
