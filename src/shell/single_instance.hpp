#pragma once

// One running instance per user: the first start listens on a local socket in a private folder,
// a later start hands over to it and ends. Only peers of the same user are heard. Two lock files
// beside the socket make the claim exclusive: one serialises the starts' decisions, the other is
// held by the running instance for its whole life.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include <QByteArray>
#include <QLocalServer>
#include <QObject>

#include "platform/unique_fd.hpp"

namespace tallyfern::shell {

class SingleInstance final : public QObject {
    Q_OBJECT

  public:
    enum class Claim { Primary, HandedOver };

    struct Options {
        // Tests only: the socket is open to every user, so that a peer of another user can
        // reach it and be refused.
        bool open_to_all_users = false;
        // Tests only: runs after the claim is won and before the socket listens.
        std::function<void()> before_listen;
    };

    explicit SingleInstance(QObject* parent = nullptr);

    // Hands over to a running instance at `socket_path` (which must belong to this user), or
    // becomes the running instance: a stale socket nobody answers is removed first.
    [[nodiscard]] std::expected<Claim, std::string> claim(const std::filesystem::path& socket_path,
                                                          Options options);
    [[nodiscard]] std::expected<Claim, std::string> claim(
        const std::filesystem::path& socket_path) {
        return claim(socket_path, Options{});
    }

    // Stops being the running instance, so that a program started next can claim it.
    void release();

    // The lock files of the instance at `socket_path`.
    static std::filesystem::path start_lock_path(const std::filesystem::path& socket_path);
    static std::filesystem::path running_lock_path(const std::filesystem::path& socket_path);

  signals:
    // A peer of this user sent the hand-over message.
    void handoverReceived();
    // A peer of another user connected; it was dropped unread.
    void peerRefused(unsigned uid);

  private:
    enum class Handover { Delivered, NoServer };
    std::expected<Handover, std::string> try_hand_over(const std::filesystem::path& socket_path);
    void accept_pending();

    QLocalServer server_;
    platform::UniqueFd running_lock_;
};

}  // namespace tallyfern::shell
