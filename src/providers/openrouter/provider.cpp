#include "providers/openrouter/provider.hpp"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "providers/apikey/key_access.hpp"
#include "providers/openrouter/mapper.hpp"

namespace tallyfern::providers::openrouter {
namespace {

using SendResult = std::expected<apikey::JsonResponse, OpenRouterError>;

// Runs one request on a thread of its own. A thread that cannot be started, or whose request
// ends abnormally, leaves the Network failure in place.
class RequestThread {
  public:
    RequestThread(const OpenRouterClient& client, const std::string& url,
                  const platform::SecretBytes& key, std::string_view name) {
        try {
            thread_ = std::thread([this, &client, &url, &key, name] {
                try {
                    result_ = openrouter_send(client, url, key, name);
                } catch (...) {  // the failure stays Network
                }
            });
        } catch (const std::system_error&) {
        }
    }
    RequestThread(const RequestThread&) = delete;
    RequestThread& operator=(const RequestThread&) = delete;
    ~RequestThread() { join(); }

    void join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    SendResult take() {
        join();
        return std::move(result_);
    }

  private:
    SendResult result_ = std::unexpected(OpenRouterError(OpenRouterError::Network));
    std::thread thread_;
};

OpenRouterError choose_error(const OpenRouterReply& credits, const OpenRouterReply& key) {
    if (credits.kind == OpenRouterReply::Unauthorized &&
        key.kind == OpenRouterReply::Unauthorized) {
        return OpenRouterError::InvalidKey;
    }
    if (credits.kind == OpenRouterReply::Failed) {
        return credits.error;
    }
    if (key.kind == OpenRouterReply::Failed && (key.error.variant == OpenRouterError::Network ||
                                                key.error.variant == OpenRouterError::Http)) {
        return key.error;
    }
    return OpenRouterError::Unavailable;
}

}  // namespace

ProviderDescriptor openrouter_descriptor(const ProviderHosts& hosts) {
    ProviderDescriptor d;
    d.id = "openrouter";
    d.display_name = "OpenRouter";
    d.short_name = "OR";
    d.fallback_enabled = false;
    d.links = {provider_link_new("Activity", hosts.openrouter_web + "/activity"),
               provider_link_new("Credits", hosts.openrouter_web + "/settings/credits")};
    using enum MetricSection;
    d.metrics = {
        metric_descriptor_new("openrouter.credits", "Credits", QuotaSource{"credits", false}, true,
                              true, AlwaysVisible, true, "C", std::nullopt),
        metric_descriptor_new("openrouter.balance", "Balance", ValueSource{"balance"}, true, true,
                              AlwaysVisible, false, "B", std::nullopt),
        metric_descriptor_new("openrouter.today", "Today", ValueSource{"today"}, true, true,
                              OnDemand, false, "T", std::nullopt),
        metric_descriptor_new("openrouter.week", "This Week", ValueSource{"week"}, true, true,
                              OnDemand, false, "W", std::nullopt),
        metric_descriptor_new("openrouter.month", "This Month", ValueSource{"month"}, true, true,
                              OnDemand, false, "M", std::nullopt),
        metric_descriptor_new("openrouter.keyLimit", "Key Limit", QuotaSource{"keyLimit", false},
                              true, true, OnDemand, false, "K", std::nullopt),
    };
    return d;
}

std::expected<ProviderSnapshot, OpenRouterError> openrouter_fetch_snapshot(
    const OpenRouterClient& client, const settings::ApiKeyStore& store,
    const platform::Clock& clock) {
    auto key = apikey::api_key_lookup(store);
    if (!key) {
        return std::unexpected(key.error() == apikey::KeyProblem::Storage
                                   ? OpenRouterError::KeyStorage
                                   : OpenRouterError::MissingKey);
    }
    if (!apikey::api_key_is_sendable(key->view())) {
        return std::unexpected(OpenRouterError::InvalidKey);
    }

    OpenRouterReply credits_reply;
    OpenRouterReply key_reply;
    {
        RequestThread credits(client, client.credits_url, *key, "credits");
        RequestThread key_request(client, client.key_url, *key, "key");
        credits_reply = openrouter_read_data(credits.take());
        key_reply = openrouter_read_data(key_request.take());
    }

    std::vector<QuotaWindow> quotas;
    std::vector<ValueMetric> values;
    std::optional<std::string> plan;
    std::optional<QuotaWindow> key_limit;
    std::vector<ValueMetric> periods;
    if (credits_reply.kind == OpenRouterReply::Data) {
        CreditsMapping mapped = openrouter_map_credits(credits_reply.data);
        if (mapped.credits) {
            quotas.push_back(std::move(*mapped.credits));
        }
        if (mapped.balance) {
            values.push_back(std::move(*mapped.balance));
        }
    }
    if (key_reply.kind == OpenRouterReply::Data) {
        KeyMapping mapped = openrouter_map_key(key_reply.data);
        if (mapped.key_limit) {
            quotas.push_back(std::move(*mapped.key_limit));
        }
        for (ValueMetric& period : mapped.periods) {
            values.push_back(std::move(period));
        }
        plan = std::move(mapped.plan);
    }
    if (quotas.empty() && values.empty()) {
        return std::unexpected(choose_error(credits_reply, key_reply));
    }
    return apikey::api_key_snapshot("openrouter", std::move(plan), std::move(quotas),
                                    std::move(values), clock.now());
}

std::expected<void, OpenRouterError> openrouter_save_api_key(const settings::ApiKeyStore& store,
                                                             std::string_view key) {
    if (!store.save(key)) {
        return std::unexpected(OpenRouterError::KeyStorage);
    }
    return {};
}

std::expected<void, OpenRouterError> openrouter_clear_api_key(const settings::ApiKeyStore& store) {
    if (!store.clear()) {
        return std::unexpected(OpenRouterError::KeyStorage);
    }
    return {};
}

OpenRouterProvider::OpenRouterProvider(settings::ApiKeyStore store,
                                       std::shared_ptr<const OpenRouterClient> client,
                                       ProviderDescriptor descriptor,
                                       std::shared_ptr<const platform::Clock> clock)
    : store_(std::move(store)),
      client_(std::move(client)),
      descriptor_(std::move(descriptor)),
      clock_(std::move(clock)) {}

bool OpenRouterProvider::detect_credentials() const {
    return apikey::api_key_provider_detect_credentials(store_);
}

std::expected<ProviderSnapshot, ProviderError> OpenRouterProvider::fetch_snapshot() const {
    auto snapshot = openrouter_fetch_snapshot(*client_, store_, *clock_);
    if (!snapshot) {
        return std::unexpected(provider_error_from_openrouter(snapshot.error()));
    }
    return std::move(*snapshot);
}

ApiKeyStateResult OpenRouterProvider::api_key_state() const {
    if (auto status = apikey::api_key_status_or_none(store_)) {
        return std::optional<ApiKeyStatus>(*status);
    }
    return std::unexpected(provider_error_from_openrouter(OpenRouterError::KeyStorage));
}

std::expected<void, ProviderError> OpenRouterProvider::save_api_key(std::string_view key) const {
    if (auto saved = openrouter_save_api_key(store_, key); !saved) {
        return std::unexpected(provider_error_from_openrouter(saved.error()));
    }
    return {};
}

std::expected<void, ProviderError> OpenRouterProvider::clear_api_key() const {
    if (auto cleared = openrouter_clear_api_key(store_); !cleared) {
        return std::unexpected(provider_error_from_openrouter(cleared.error()));
    }
    return {};
}

std::expected<std::shared_ptr<OpenRouterProvider>, ProviderError> new_openrouter_provider() {
    return new_openrouter_provider(apikey::ApiKeyProviderSettings{});
}

std::expected<std::shared_ptr<OpenRouterProvider>, ProviderError> new_openrouter_provider(
    const apikey::ApiKeyProviderSettings& settings) {
    auto client = openrouter_client_new(settings);
    if (!client) {
        return std::unexpected(provider_error_from_openrouter(client.error()));
    }
    return std::make_shared<OpenRouterProvider>(
        *settings::api_key_store_for_provider("openrouter", settings.sources),
        std::make_shared<const OpenRouterClient>(std::move(*client)),
        openrouter_descriptor(settings.hosts), settings.clock);
}

}  // namespace tallyfern::providers::openrouter
