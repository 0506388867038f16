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
    auto key = apikey::api_key_lookup_as<OpenRouterError>(store);
    if (!key) {
        return std::unexpected(key.error());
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

std::expected<std::shared_ptr<OpenRouterProvider>, ProviderError> new_openrouter_provider() {
    return new_openrouter_provider(apikey::ApiKeyProviderSettings{});
}

std::expected<std::shared_ptr<OpenRouterProvider>, ProviderError> new_openrouter_provider(
    const apikey::ApiKeyProviderSettings& settings) {
    return apikey::api_key_provider_new<OpenRouterProvider>("openrouter", settings,
                                                            openrouter_client_new(settings),
                                                            openrouter_descriptor(settings.hosts));
}

}  // namespace tallyfern::providers::openrouter
