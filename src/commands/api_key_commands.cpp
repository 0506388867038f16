#include "commands/api_key_commands.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "async/blocking_pool.hpp"
#include "async/lock_await.hpp"
#include "commands/command_args.hpp"
#include "log/log.hpp"
#include "service/refresh_coordinator.hpp"
#include "service/refresh_loop.hpp"
#include "settings/settings_state.hpp"

namespace tallyfern::commands {
namespace {

constexpr std::string_view kAuth = "auth";

Decoded<service::RefreshApp> key_change_states(const CommandContext& context,
                                               std::string_view command) {
    if (auto s = require_state(context.registry, command, "registry"); !s) {
        return std::unexpected(std::move(s.error()));
    }
    return require_refresh_app(context, command);
}

// Marks the provider detected (and, with `enable`, switched on), redraws the tray and
// announces the settings.
std::expected<void, std::string> save_settings_and_emit_state(const service::RefreshApp& app,
                                                              settings::SettingsService& settings,
                                                              std::string_view provider_id,
                                                              bool detected, bool enable) {
    auto saved = settings.set_provider_detected(provider_id, detected, enable);
    if (!saved) {
        return std::unexpected(std::move(saved.error()));
    }
    if (app.tray) {
        app.tray->update_tray_presentation(service::service_usage_state(*app.service), *saved);
    }
    service::emit_settings_state(app);
    return {};
}

// provider_apply_api_key as a blocking job.
struct ApplyKeyJob {
    providers::ProviderRegistry::ProviderHandle provider;
    std::string provider_id;
    std::optional<platform::SecretBytes> key;

    std::expected<ApiKeyOutcome, std::string> operator()() const {
        return provider_apply_api_key(*provider, provider_id, key);
    }
};

bool layout_enabled(const AppSettings& record, std::string_view id) {
    return std::any_of(
        record.providers.begin(), record.providers.end(),
        [id](const ProviderLayout& layout) { return layout.id == id && layout.enabled; });
}

// The save (with a key) or the removal, from the provider lookup to the answer.
asio::awaitable<CommandAnswer> change_api_key(CommandContext context, std::string_view command,
                                              std::string provider_id,
                                              std::optional<platform::SecretBytes> key) {
    const bool saving = key.has_value();
    auto app = key_change_states(context, command);
    if (!app) {
        co_return fail_with(app.error());
    }
    providers::ProviderRegistry::ProviderHandle provider = context.registry->provider(provider_id);
    if (!provider) {
        co_return fail_with(settings::kUnknownProviderMessage);
    }
    settings::SettingsService& settings = *context.settings;
    std::optional<async::AsyncLockGuard> credentials(
        co_await async::async_acquire(settings.credential_lock(), asio::use_awaitable));
    settings.advance_detection_revision();

    // A named job and a separate wait: lambdas holding strings inside a co_await expression
    // are miscompiled by some compilers.
    ApplyKeyJob job{provider, provider_id, std::move(key)};
    const auto ex = co_await asio::this_coro::executor;
    const auto pending = async::spawn_blocking(ex, std::move(job));
    auto applied = co_await pending.wait();
    if (!applied) {
        co_return fail_with(saving ? kKeyNotSavedMessage : kKeyNotRemovedMessage);
    }
    if (!*applied) {
        co_return fail_with(applied->error());
    }
    const ApiKeyOutcome outcome = std::move(**applied);

    std::optional<async::AsyncLockGuard> updates(
        co_await async::async_acquire(settings.update_lock(), asio::use_awaitable));
    bool reconciled = true;
    const bool detected = saving || outcome.status != ApiKeyStatus::NotSet;
    if (auto stored = save_settings_and_emit_state(*app, settings, provider_id, detected, saving);
        !stored) {
        reconciled = false;
        if (saving) {
            log::log_warn(kAuth,
                          "provider state after API key save could not be reconciled for {}: {}",
                          provider_id, stored.error());
        } else {
            log::log_warn(kAuth,
                          "provider state after API key removal could not be reconciled for {}: {}",
                          provider_id, stored.error());
        }
    }
    if (outcome.unconfirmed) {
        if (saving) {
            log::log_warn(kAuth, "API key status could not be confirmed after saving for {}",
                          provider_id);
        } else {
            log::log_warn(kAuth, "API key status could not be confirmed after removal for {}",
                          provider_id);
        }
    }
    const bool refresh = saving || layout_enabled(settings.current(), provider_id);
    updates.reset();
    credentials.reset();

    if (refresh) {
        // The outcome shows in the state read next.
        co_await service::refresh_provider(app->service, provider_id, true);
        const UsageState usage = service::service_usage_state(*app->service);
        service::emit_usage_state(*app, usage);
        service::refresh_presentation_update(*app, usage);
    }
    if (saving) {
        log::log_info(kAuth, "API key saved for {}", provider_id);
    } else {
        log::log_info(kAuth, "saved API key removed for {}", provider_id);
    }
    co_return serialize_api_key_change(settings::api_key_change_new(
        outcome.provider_id, outcome.status, saving, outcome.unconfirmed || !reconciled));
}

}  // namespace

ApiKeyStatus expected_status_after_save(std::optional<ApiKeyStatus> before) {
    if (!before) {
        return ApiKeyStatus::Saved;
    }
    switch (*before) {
        case ApiKeyStatus::NotSet:
        case ApiKeyStatus::Saved:
            return ApiKeyStatus::Saved;
        case ApiKeyStatus::FromEnvironment:
        case ApiKeyStatus::FromConfig:
        case ApiKeyStatus::OverrideActive:
            return ApiKeyStatus::OverrideActive;
    }
    return ApiKeyStatus::Saved;
}

std::expected<ApiKeyOutcome, std::string> provider_apply_api_key(
    const providers::UsageProvider& provider, std::string_view provider_id,
    const std::optional<platform::SecretBytes>& key) {
    // A status that cannot be read only leaves the previous status unknown.
    const providers::ApiKeyStateResult before = provider.api_key_state();
    if (before && !before->has_value()) {
        return std::unexpected(std::string(kKeyNotAcceptedMessage));
    }
    const std::optional<ApiKeyStatus> previous = before.value_or(std::nullopt);

    ApiKeyOutcome outcome{std::string(provider_id), ApiKeyStatus::NotSet, false};
    if (key) {
        if (auto saved = provider.save_api_key(key->view()); !saved) {
            return std::unexpected(std::move(saved.error().message));
        }
        outcome.status = expected_status_after_save(previous);
    } else if (auto cleared = provider.clear_api_key(); !cleared) {
        return std::unexpected(std::move(cleared.error().message));
    }

    const providers::ApiKeyStateResult after = provider.api_key_state();
    if (after && after->has_value()) {
        outcome.status = **after;
    } else {
        outcome.unconfirmed = true;
    }
    return outcome;
}

asio::awaitable<CommandAnswer> get_provider_api_key_state(CommandContext context,
                                                          CommandPayload payload) {
    constexpr std::string_view kCommand = "get_provider_api_key_state";
    auto registry = require_state(context.registry, kCommand, "registry");
    if (!registry) {
        co_return fail_with(registry.error());
    }
    auto provider_id = read_text_arg(payload, kCommand, "providerId");
    if (!provider_id) {
        co_return fail_with(provider_id.error());
    }
    providers::ProviderRegistry::ProviderHandle provider = (*registry)->provider(*provider_id);
    if (!provider) {
        co_return fail_with(settings::kUnknownProviderMessage);
    }
    const auto ex = co_await asio::this_coro::executor;
    const auto pending =
        async::spawn_blocking(ex, [provider] { return provider->api_key_state(); });
    auto state = co_await pending.wait();
    if (!state) {
        co_return fail_with(kKeyStatusUnreadableMessage);
    }
    if (!*state) {
        co_return fail_with(state->error().message);
    }
    if (!state->value()) {
        co_return answer_null();
    }
    co_return serialize_api_key_state(
        settings::api_key_state_new(std::move(*provider_id), *state->value()));
}

asio::awaitable<CommandAnswer> save_provider_api_key(CommandContext context,
                                                     CommandPayload payload) {
    constexpr std::string_view kCommand = "save_provider_api_key";
    // Taken out first, so that no early return leaves the key in the payload.
    auto key = take_secret_arg(payload, kCommand, "apiKey");
    auto provider_id = read_text_arg(payload, kCommand, "providerId");
    if (!provider_id) {
        co_return fail_with(provider_id.error());
    }
    if (!key) {
        co_return fail_with(key.error());
    }
    co_return co_await change_api_key(std::move(context), kCommand, std::move(*provider_id),
                                      std::move(*key));
}

asio::awaitable<CommandAnswer> delete_provider_api_key(CommandContext context,
                                                       CommandPayload payload) {
    constexpr std::string_view kCommand = "delete_provider_api_key";
    auto provider_id = read_text_arg(payload, kCommand, "providerId");
    if (!provider_id) {
        co_return fail_with(provider_id.error());
    }
    co_return co_await change_api_key(std::move(context), kCommand, std::move(*provider_id),
                                      std::nullopt);
}

}  // namespace tallyfern::commands
