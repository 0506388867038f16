#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/app_settings.hpp"
#include "model/snapshot.hpp"
#include "model/timestamp.hpp"
#include "platform/notifier.hpp"
#include "providers/registry.hpp"
#include "service/pacing.hpp"

namespace tallyfern::service {

enum class PaceAlertKind : std::uint8_t { AlmostOut = 0, CuttingItClose = 1, WillRunOut = 2 };

// "Almost Out", "Cutting It Close", "Will Run Out".
std::string_view pace_alert_title(PaceAlertKind kind);
// The fixed second line of the notification.
std::string_view pace_alert_body(PaceAlertKind kind);

// A set of alert kinds.
class PaceAlertKinds {
  public:
    bool contains(PaceAlertKind kind) const { return (bits_ & bit(kind)) != 0; }
    void insert(PaceAlertKind kind) { bits_ |= bit(kind); }
    void erase(PaceAlertKind kind) { bits_ &= static_cast<std::uint8_t>(~bit(kind)); }
    void clear() { bits_ = 0; }
    bool empty() const { return bits_ == 0; }
    friend bool operator==(const PaceAlertKinds&, const PaceAlertKinds&) = default;

  private:
    static std::uint8_t bit(PaceAlertKind kind) {
        return static_cast<std::uint8_t>(1u << static_cast<unsigned>(kind));
    }
    std::uint8_t bits_ = 0;
};

// What is remembered of one quota window, keyed by the id of the metric that shows it.
struct PaceAlertEntry {
    PaceAlertKinds notified;
    // The window's reset time seen last.
    std::optional<Timestamp> reset_at;
    // The pace level remembered: 1, 2, 3 or kNoPaceLevel.
    std::uint8_t level = kNoPaceLevel;
    // Under 10 % was left when last judged.
    bool almost_out = false;
    // The window has been judged once.
    bool seen = false;

    friend bool operator==(const PaceAlertEntry&, const PaceAlertEntry&) = default;
};

// The memory of raised pace alerts for the whole process: created empty, never persisted, one
// mutex. A failure while the lock is held poisons it: from then on nothing is evaluated, undone
// or pruned.
class PaceAlertState {
  public:
    using Entries = std::unordered_map<std::string, PaceAlertEntry>;

    // Runs `change` on the entries under the lock. False when the lock is poisoned or `change`
    // failed (which poisons it).
    template <class Change>
    bool update(Change&& change) {
        std::lock_guard lock(mutex_);
        if (poisoned_) {
            return false;
        }
        try {
            change(entries_);
            return true;
        } catch (...) {
            poisoned_ = true;
            return false;
        }
    }

    // A copy of one window's entry.
    std::optional<PaceAlertEntry> entry(std::string_view metric_id) const;
    std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;
    Entries entries_;
};

// One alert to deliver.
struct PaceAlert {
    std::string provider_name;
    std::string window_label;
    std::string metric_id;
    // The entry's `almost_out` and `level` as they were before this evaluation of the window.
    bool previous_almost_out = false;
    PaceAlertKind kind = PaceAlertKind::AlmostOut;
    std::uint8_t previous_level = kNoPaceLevel;

    friend bool operator==(const PaceAlert&, const PaceAlert&) = default;
};

// The alerts due for one provider's snapshot, in window order (within a window the level alert
// before "Almost Out"). The memory is updated as if every returned alert will be delivered.
std::vector<PaceAlert> evaluate_pace_alerts(PaceAlertState& state, const ProviderSnapshot& snapshot,
                                            const AppSettings& settings,
                                            const providers::ProviderRegistry& registry,
                                            Timestamp now);

inline constexpr std::string_view kNotificationAppName = "Tallyfern";

// Prepares the alert's notification and hands it to the notifier, which shows it without
// keeping the caller waiting; the alert comes back when it could not be handed over.
[[nodiscard]] std::expected<void, PaceAlert> send_pace_alert_notification(
    platform::Notifier& notifier, std::string_view app_id, const PaceAlert& alert);

// Forgets what the evaluation remembered for alerts that were not delivered, so that the next
// evaluation raises them again.
void revert_undelivered_pace_alerts(PaceAlertState& state, const std::vector<PaceAlert>& alerts);

// Drops the memory of every metric that is not enabled inside an enabled provider.
void prune_pace_alert_state(PaceAlertState& state, const AppSettings& settings);

}  // namespace tallyfern::service
