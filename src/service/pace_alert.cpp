#include "service/pace_alert.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <unordered_set>
#include <utility>
#include <variant>

#include "log/log.hpp"

namespace tallyfern::service {
namespace {

constexpr double kAlmostOutPercent = 10.0;
// A reset time that moves later by more than this starts a new window period.
constexpr std::int64_t kResetMoveMillis = 1000;
constexpr std::string_view kTarget = "notifications";

double remaining_percent(const QuotaWindow& window) {
    const double used =
        std::isnan(window.used_percent) ? 0.0 : std::clamp(window.used_percent, 0.0, 100.0);
    return 100.0 - used;
}

// Whole milliseconds from `earlier` to `later`, truncated towards zero.
__int128 millis_between(Timestamp earlier, Timestamp later) {
    const __int128 nanos =
        (static_cast<__int128>(later.seconds) - earlier.seconds) * 1'000'000'000 +
        (static_cast<__int128>(later.nanos) - earlier.nanos);
    return nanos / 1'000'000;
}

// The first quota-backed metric of the provider that shows this window.
const MetricDescriptor* metric_for_window(const ProviderDescriptor& descriptor,
                                          const std::string& window_id) {
    for (const auto& metric : descriptor.metrics) {
        const bool quota_backed = std::holds_alternative<QuotaSource>(metric.source) ||
                                  std::holds_alternative<QuotaOrValueSource>(metric.source);
        if (quota_backed && metric_source_id(metric.source) == std::string_view(window_id)) {
            return &metric;
        }
    }
    return nullptr;
}

struct Judgement {
    // The kinds to raise, in raising order.
    std::vector<PaceAlertKind> queued;
    // What an undelivered alert restores: the entry as it stood once a new period had cleared it.
    std::uint8_t previous_level = kNoPaceLevel;
    bool previous_almost_out = false;
};

// Judges one window against its entry.
Judgement judge_window(PaceAlertEntry& entry, const QuotaWindow& window, Timestamp now,
                       const NotificationPreferences& switched_on) {
    const PaceState state = compute_pace_state(window, now);

    if (window.resets_at) {
        if (!entry.reset_at ||
            millis_between(*entry.reset_at, *window.resets_at) > kResetMoveMillis) {
            entry.notified.clear();
            entry.level = kNoPaceLevel;
            entry.almost_out = false;
        }
        entry.reset_at = window.resets_at;
    }
    Judgement judgement{{}, entry.level, entry.almost_out};

    const double remaining = remaining_percent(window);
    const bool under = remaining < kAlmostOutPercent;
    if (!entry.seen) {
        entry.seen = true;
        entry.level = pace_level(state);
        entry.almost_out = under;
        return judgement;
    }

    std::vector<PaceAlertKind>& queued = judgement.queued;
    const std::uint8_t stored = entry.level;
    switch (state) {
        case PaceState::None:
            break;
        case PaceState::CuttingItClose:
            if ((stored == kNoPaceLevel || stored == 1) && switched_on.cutting_it_close &&
                !entry.notified.contains(PaceAlertKind::CuttingItClose)) {
                queued.push_back(PaceAlertKind::CuttingItClose);
                entry.level = 2;
            } else if (stored == 3) {
                entry.notified.erase(PaceAlertKind::WillRunOut);
                entry.level = 2;
            }
            break;
        case PaceState::WillRunOut:
        case PaceState::Exhausted:
            if ((stored == kNoPaceLevel || stored == 1 || stored == 2) &&
                switched_on.will_run_out && !entry.notified.contains(PaceAlertKind::WillRunOut)) {
                queued.push_back(PaceAlertKind::WillRunOut);
                entry.level = 3;
            }
            break;
        case PaceState::OnTrack:
            if (stored == 2 || stored == 3) {
                entry.notified.erase(PaceAlertKind::CuttingItClose);
                entry.notified.erase(PaceAlertKind::WillRunOut);
                entry.level = 1;
            }
            break;
    }

    if (under) {
        if (!entry.almost_out && switched_on.almost_out &&
            !entry.notified.contains(PaceAlertKind::AlmostOut)) {
            queued.push_back(PaceAlertKind::AlmostOut);
            entry.almost_out = true;
        }
    } else {
        entry.notified.erase(PaceAlertKind::AlmostOut);
        entry.almost_out = false;
    }

    for (const PaceAlertKind kind : queued) {
        entry.notified.insert(kind);
    }
    return judgement;
}

}  // namespace

std::string_view pace_alert_title(PaceAlertKind kind) {
    switch (kind) {
        case PaceAlertKind::AlmostOut:
            return "Almost Out";
        case PaceAlertKind::CuttingItClose:
            return "Cutting It Close";
        case PaceAlertKind::WillRunOut:
            return "Will Run Out";
    }
    return "";
}

std::string_view pace_alert_body(PaceAlertKind kind) {
    switch (kind) {
        case PaceAlertKind::AlmostOut:
            return "Under 10% usage remaining for this window.";
        case PaceAlertKind::CuttingItClose:
            return "Projected to finish close to your limit.";
        case PaceAlertKind::WillRunOut:
            return "Projected to run out before the limit resets.";
    }
    return "";
}

std::optional<PaceAlertEntry> PaceAlertState::entry(std::string_view metric_id) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(std::string(metric_id));
    if (it == entries_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::size_t PaceAlertState::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::vector<PaceAlert> evaluate_pace_alerts(PaceAlertState& state, const ProviderSnapshot& snapshot,
                                            const AppSettings& settings,
                                            const providers::ProviderRegistry& registry,
                                            Timestamp now) {
    const auto layout = std::find_if(
        settings.providers.begin(), settings.providers.end(), [&](const ProviderLayout& candidate) {
            return candidate.id == snapshot.provider_id && candidate.enabled;
        });
    if (layout == settings.providers.end()) {
        return {};
    }
    const ProviderDescriptor* descriptor = registry.descriptor_of(snapshot.provider_id);
    if (descriptor == nullptr) {
        return {};
    }
    const auto name = settings.provider_names.find(snapshot.provider_id);
    const std::string& provider_name =
        name != settings.provider_names.end() ? name->second : descriptor->display_name;

    std::vector<PaceAlert> alerts;
    const bool done = state.update([&](PaceAlertState::Entries& entries) {
        for (const QuotaWindow& window : snapshot.quotas) {
            const MetricDescriptor* metric = metric_for_window(*descriptor, window.id);
            if (metric == nullptr) {
                continue;
            }
            const bool enabled =
                std::any_of(layout->metrics.begin(), layout->metrics.end(),
                            [&](const MetricLayout& m) { return m.enabled && m.id == metric->id; });
            if (!enabled) {
                continue;
            }
            PaceAlertEntry& entry = entries[metric->id];
            const Judgement judged = judge_window(entry, window, now, settings.notifications);
            for (const PaceAlertKind kind : judged.queued) {
                alerts.push_back(PaceAlert{provider_name, window.label, metric->id,
                                           judged.previous_almost_out, kind,
                                           judged.previous_level});
            }
        }
    });
    if (!done) {
        return {};
    }
    return alerts;
}

std::expected<void, PaceAlert> send_pace_alert_notification(platform::Notifier& notifier,
                                                            std::string_view app_id,
                                                            const PaceAlert& alert) {
    platform::Notification notification;
    notification.title = pace_alert_title(alert.kind);
    notification.body = alert.provider_name + " \u00B7 " + alert.window_label + "\n" +
                        std::string(pace_alert_body(alert.kind));
    notification.app_name = kNotificationAppName;
    notification.app_id = app_id;

    auto prepared = notifier.prepare(notification);
    if (!prepared) {
        log::log_error(kTarget, "pace alert delivery failed");
        return std::unexpected(alert);
    }
    try {
        (*prepared)->show();
    } catch (const std::exception&) {
        log::log_error(kTarget, "pace alert delivery failed");
        return std::unexpected(alert);
    }
    log::log_info(kTarget, "pace alert delivered");
    return {};
}

void revert_undelivered_pace_alerts(PaceAlertState& state, const std::vector<PaceAlert>& alerts) {
    state.update([&](PaceAlertState::Entries& entries) {
        if (entries.empty()) {
            return;
        }
        for (const PaceAlert& alert : alerts) {
            const auto it = entries.find(alert.metric_id);
            if (it == entries.end()) {
                continue;
            }
            PaceAlertEntry& entry = it->second;
            entry.notified.erase(alert.kind);
            if (alert.kind == PaceAlertKind::AlmostOut) {
                entry.almost_out = alert.previous_almost_out;
            } else {
                entry.level = alert.previous_level;
            }
        }
    });
}

void prune_pace_alert_state(PaceAlertState& state, const AppSettings& settings) {
    std::unordered_set<std::string> shown;
    for (const ProviderLayout& provider : settings.providers) {
        if (!provider.enabled) {
            continue;
        }
        for (const MetricLayout& metric : provider.metrics) {
            if (metric.enabled) {
                shown.insert(metric.id);
            }
        }
    }
    state.update([&](PaceAlertState::Entries& entries) {
        std::erase_if(entries, [&](const auto& item) { return !shown.contains(item.first); });
    });
}

}  // namespace tallyfern::service
