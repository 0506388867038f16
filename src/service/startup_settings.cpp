#include "service/startup_settings.hpp"

#include <utility>

#include "async/lock_await.hpp"

namespace tallyfern::service {
namespace {

class SettingsUpdateLock final : public UpdateLockHold {
  public:
    explicit SettingsUpdateLock(async::AsyncLockGuard guard) : guard_(std::move(guard)) {}

  private:
    async::AsyncLockGuard guard_;
};

}  // namespace

SettingsServiceView::SettingsServiceView(
    settings::SettingsServiceHandle settings,
    std::shared_ptr<const settings::DesktopIntegration> integration)
    : settings_(std::move(settings)),
      integration_(integration ? std::move(integration)
                               : std::make_shared<const settings::DesktopIntegration>()) {}

std::uint64_t SettingsServiceView::account_revision() const {
    return settings_->account_revision();
}

std::vector<std::string> SettingsServiceView::enabled_provider_ids() const {
    return settings_->enabled_provider_ids();
}

AppSettings SettingsServiceView::current_settings() const {
    return settings_->current();
}

SettingsState SettingsServiceView::settings_state() const {
    return settings::build_settings_state(*settings_, *integration_);
}

SettingsServiceDetection::SettingsServiceDetection(settings::SettingsServiceHandle settings,
                                                   settings::DetectionContext plan)
    : settings_(std::move(settings)), plan_(std::move(plan)) {}

std::vector<std::string> SettingsServiceDetection::provider_ids_to_probe() const {
    return plan_.provider_ids;
}

asio::awaitable<UpdateLock> SettingsServiceDetection::lock_updates() {
    auto& lock = settings_->update_lock();
    async::AsyncLockGuard guard = co_await async::async_acquire(lock, asio::use_awaitable);
    co_return std::make_unique<SettingsUpdateLock>(std::move(guard));
}

std::expected<DetectionApplied, std::string> SettingsServiceDetection::apply_detection(
    const ProbeResults& results) {
    settings::DetectionOutcomes outcomes;
    for (const auto& [id, result] : results) {
        outcomes.emplace(id, detection_outcome(result));
    }
    auto applied = settings_->apply_detection(plan_, outcomes);
    if (!applied) {
        return std::unexpected(std::move(applied.error()));
    }
    return DetectionApplied{std::move(applied->settings), std::move(applied->newly_enabled)};
}

log::Level to_log_level(LogLevel level) {
    switch (level) {
        case LogLevel::Error:
            return log::Level::Error;
        case LogLevel::Warn:
            return log::Level::Warn;
        case LogLevel::Info:
            return log::Level::Info;
        case LogLevel::Debug:
            return log::Level::Debug;
    }
    return log::Level::Info;
}

settings::DetectionOutcome detection_outcome(ProbeResult result) {
    switch (result) {
        case ProbeResult::Detected:
            return settings::DetectionOutcome::Detected;
        case ProbeResult::NotDetected:
            return settings::DetectionOutcome::NotDetected;
        case ProbeResult::Failed:
            break;
    }
    return settings::DetectionOutcome::Unknown;
}

}  // namespace tallyfern::service
