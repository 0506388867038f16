#pragma once

// The panel's height mode and manual resize: the session shared by the window operations, the
// panel commands and the writer thread that stores drag heights after a quiet period. The row
// of panel_state holds the manual height; no row means the height follows the content.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "model/payload_panel.hpp"
#include "panel/height_queue.hpp"
#include "storage/database.hpp"

namespace tallyfern::panel {

// How long the writer waits for a newer drag height before it stores the last one.
inline constexpr std::chrono::milliseconds kWriterQuietPeriod{120};

inline constexpr std::string_view kPanelStateUnavailable = "Tallyfern panel state is unavailable.";
inline constexpr std::string_view kPanelStateNotSaved = "Tallyfern panel state could not be saved.";
inline constexpr std::string_view kPanelStateNotLoaded =
    "Tallyfern panel state could not be loaded.";
inline constexpr std::string_view kPanelStateNotRestored =
    "Tallyfern panel state could not be restored.";

// The stored manual height before a switch to automatic and the revision after it.
struct PanelStateSnapshot {
    std::optional<std::uint32_t> height;
    std::uint64_t revision = 0;
};

// What the session shares with its writer thread.
struct PanelStateShared {
    storage::StorageHandle storage;
    // Serialises every write to panel_state.
    std::mutex storage_lock;
    std::atomic<bool> automatic{true};
    // Moves after every change of the stored state except the writer's own writes.
    std::atomic<std::uint64_t> revision{0};
};

class PanelResizeSession {
  public:
    PanelResizeSession(storage::StorageHandle storage, std::chrono::milliseconds quiet);
    // Closes the channel and waits for the writer to store what it holds.
    ~PanelResizeSession();
    PanelResizeSession(const PanelResizeSession&) = delete;
    PanelResizeSession& operator=(const PanelResizeSession&) = delete;

    bool automatic() const { return shared_->automatic.load(); }
    bool resize_in_progress() const { return resize_in_progress_.load(); }
    std::uint64_t revision() const { return shared_->revision.load(); }

  private:
    friend std::expected<void, std::string> panel_state_save(PanelResizeSession&, std::uint32_t);
    friend std::expected<PanelStateSnapshot, std::string> panel_set_automatic_height(
        PanelResizeSession&);
    friend std::expected<bool, std::string> panel_state_restore(PanelResizeSession&,
                                                                const PanelStateSnapshot&);
    friend std::expected<void, std::string> begin_panel_resize_session(PanelResizeSession&,
                                                                       std::uint32_t);
    friend void panel_resize_session_finish(PanelResizeSession&, std::optional<std::uint32_t>);
    friend void forward_panel_resize_height(PanelResizeSession&, std::uint32_t);
    friend std::optional<std::uint32_t> panel_stored_height(PanelResizeSession&);

    std::shared_ptr<PanelStateShared> shared_;
    std::shared_ptr<HeightQueue> sender_;
    std::mutex drag_lock_;
    std::optional<std::uint32_t> drag_height_;
    std::atomic<bool> resize_in_progress_{false};
    std::thread writer_;
};

using PanelResizeSessionHandle = std::shared_ptr<PanelResizeSession>;

// A new session in the mode the stored row gives (none, unreadable or a failed read: automatic),
// with its writer thread started.
PanelResizeSessionHandle spawn_panel_height_writer(
    storage::StorageHandle storage, std::chrono::milliseconds quiet = kWriterQuietPeriod);

// The writer thread's body: stores the last height of each burst once the channel is quiet,
// unless the panel state changed since it was sent or the height is automatic again.
void panel_height_writer_loop(PanelStateShared& shared, HeightQueue& queue,
                              std::chrono::milliseconds quiet);

// Stores a manual height (manual mode).
[[nodiscard]] std::expected<void, std::string> panel_state_save(PanelResizeSession& session,
                                                                std::uint32_t height);
// Removes the manual height (automatic mode) and ends any manual resize.
[[nodiscard]] std::expected<PanelStateSnapshot, std::string> panel_set_automatic_height(
    PanelResizeSession& session);
// Puts back the state a switch to automatic removed, unless anything changed it since; answers
// whether it did.
[[nodiscard]] std::expected<bool, std::string> panel_state_restore(
    PanelResizeSession& session, const PanelStateSnapshot& snapshot);
// Starts a manual resize from this content height (stored as the manual height).
[[nodiscard]] std::expected<void, std::string> begin_panel_resize_session(
    PanelResizeSession& session, std::uint32_t height);
// Ends a manual resize, storing the measured height (else the last dragged one) in manual mode.
void panel_resize_session_finish(PanelResizeSession& session,
                                 std::optional<std::uint32_t> measured);
// A new content height of the window while a manual resize runs: recorded and queued for the
// writer. Nothing happens when no resize runs.
void forward_panel_resize_height(PanelResizeSession& session, std::uint32_t height);
// The stored manual height; a failed read counts as none.
[[nodiscard]] std::optional<std::uint32_t> panel_stored_height(PanelResizeSession& session);

inline PanelHeightMode panel_height_mode(const PanelResizeSession& session) {
    return session.automatic() ? PanelHeightMode::Automatic : PanelHeightMode::Manual;
}

}  // namespace tallyfern::panel
