#include "panel/panel_session.hpp"

#include <system_error>
#include <utility>

#include "storage/state_queries.hpp"

namespace tallyfern::panel {
namespace {

std::unexpected<std::string> failure(std::string_view text) {
    return std::unexpected(std::string(text));
}

}  // namespace

PanelResizeSession::PanelResizeSession(storage::StorageHandle storage,
                                       std::chrono::milliseconds quiet)
    : shared_(std::make_shared<PanelStateShared>()), sender_(std::make_shared<HeightQueue>()) {
    shared_->storage = std::move(storage);
    const auto stored = storage::storage_load_panel_height(*shared_->storage);
    shared_->automatic = !(stored && stored->has_value());
    try {
        writer_ = std::thread([shared = shared_, queue = sender_, quiet] {
            panel_height_writer_loop(*shared, *queue, quiet);
        });
    } catch (const std::system_error&) {
        // No writer: drag heights are dropped and only the finish of a resize stores one.
        sender_->close();
    }
}

PanelResizeSession::~PanelResizeSession() {
    sender_->close();
    if (writer_.joinable()) {
        writer_.join();
    }
}

PanelResizeSessionHandle spawn_panel_height_writer(storage::StorageHandle storage,
                                                   std::chrono::milliseconds quiet) {
    return std::make_shared<PanelResizeSession>(std::move(storage), quiet);
}

void panel_height_writer_loop(PanelStateShared& shared, HeightQueue& queue,
                              std::chrono::milliseconds quiet) {
    while (auto kept = queue.receive()) {
        while (auto newer = queue.receive_for(quiet)) {
            kept = newer;
        }
        std::lock_guard lock(shared.storage_lock);
        if (shared.revision.load() == kept->revision && !shared.automatic.load()) {
            (void)storage::storage_save_panel_height(*shared.storage, kept->height);
        }
    }
}

std::expected<void, std::string> panel_state_save(PanelResizeSession& session,
                                                  std::uint32_t height) {
    PanelStateShared& shared = *session.shared_;
    std::lock_guard lock(shared.storage_lock);
    if (!storage::storage_save_panel_height(*shared.storage, height)) {
        return failure(kPanelStateNotSaved);
    }
    shared.revision.fetch_add(1);
    shared.automatic = false;
    return {};
}

std::expected<PanelStateSnapshot, std::string> panel_set_automatic_height(
    PanelResizeSession& session) {
    PanelStateShared& shared = *session.shared_;
    std::lock_guard drag(session.drag_lock_);
    std::lock_guard lock(shared.storage_lock);
    auto stored = storage::storage_load_panel_height(*shared.storage);
    if (!stored) {
        return failure(kPanelStateNotLoaded);
    }
    if (!storage::storage_clear_panel_height(*shared.storage)) {
        return failure(kPanelStateNotSaved);
    }
    session.resize_in_progress_ = false;
    session.drag_height_.reset();
    const std::uint64_t revision = shared.revision.fetch_add(1) + 1;
    shared.automatic = true;
    return PanelStateSnapshot{*stored, revision};
}

std::expected<bool, std::string> panel_state_restore(PanelResizeSession& session,
                                                     const PanelStateSnapshot& snapshot) {
    PanelStateShared& shared = *session.shared_;
    std::lock_guard lock(shared.storage_lock);
    if (shared.revision.load() != snapshot.revision || !shared.automatic.load()) {
        return false;
    }
    if (snapshot.height) {
        if (!storage::storage_save_panel_height(*shared.storage, *snapshot.height)) {
            return failure(kPanelStateNotRestored);
        }
        shared.automatic = false;
    } else {
        if (!storage::storage_clear_panel_height(*shared.storage)) {
            return failure(kPanelStateNotRestored);
        }
        shared.automatic = true;
    }
    shared.revision.fetch_add(1);
    return true;
}

std::expected<void, std::string> begin_panel_resize_session(PanelResizeSession& session,
                                                            std::uint32_t height) {
    session.resize_in_progress_ = true;
    {
        std::lock_guard drag(session.drag_lock_);
        session.drag_height_.reset();
    }
    if (auto saved = panel_state_save(session, height); !saved) {
        session.resize_in_progress_ = false;
        return saved;
    }
    return {};
}

void panel_resize_session_finish(PanelResizeSession& session,
                                 std::optional<std::uint32_t> measured) {
    const bool was_running = session.resize_in_progress_.exchange(false);
    std::optional<std::uint32_t> recorded;
    {
        std::lock_guard drag(session.drag_lock_);
        recorded = std::exchange(session.drag_height_, std::nullopt);
    }
    const std::optional<std::uint32_t> height = measured ? measured : recorded;
    if (!was_running || !height) {
        return;
    }
    PanelStateShared& shared = *session.shared_;
    std::lock_guard lock(shared.storage_lock);
    if (!shared.automatic.load() && storage::storage_save_panel_height(*shared.storage, *height)) {
        shared.revision.fetch_add(1);
    }
}

void forward_panel_resize_height(PanelResizeSession& session, std::uint32_t height) {
    if (!session.resize_in_progress_.load()) {
        return;
    }
    const std::uint32_t kept = height == 0 ? 1 : height;
    {
        std::lock_guard drag(session.drag_lock_);
        session.drag_height_ = kept;
    }
    (void)session.sender_->send(HeightMessage{session.shared_->revision.load(), kept});
}

std::optional<std::uint32_t> panel_stored_height(PanelResizeSession& session) {
    auto stored = storage::storage_load_panel_height(*session.shared_->storage);
    return stored ? *stored : std::nullopt;
}

}  // namespace tallyfern::panel
