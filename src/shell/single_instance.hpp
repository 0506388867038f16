#pragma once

// One running instance per user: the first start listens on a local socket in a private folder,
// a later start hands over to it and ends. Only peers of the same user are heard.

#include <expected>
#include <filesystem>
#include <string>

#include <QByteArray>
#include <QLocalServer>
#include <QObject>

namespace tallyfern::shell {

class SingleInstance final : public QObject {
    Q_OBJECT

  public:
    enum class Claim { Primary, HandedOver };

    struct Options {
        // Tests only: the socket is open to every user, so that a peer of another user can
        // reach it and be refused.
        bool open_to_all_users = false;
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
};

}  // namespace tallyfern::shell
