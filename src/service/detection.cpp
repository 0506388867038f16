#include "service/detection.hpp"

#include <optional>
#include <utility>

#include <asio/this_coro.hpp>

#include "async/blocking_pool.hpp"
#include "async/completion.hpp"
#include "async/runtime.hpp"
#include "log/log.hpp"

namespace tallyfern::service {
namespace {

constexpr std::string_view kTarget = "providers";

}  // namespace

asio::awaitable<ProbeResult> probe_provider_credentials(
    std::string provider_id, providers::ProviderRegistry::ProviderHandle provider,
    std::chrono::steady_clock::duration limit) {
    const auto ex = co_await asio::this_coro::executor;
    auto job = async::spawn_blocking(ex, [provider] { return provider->detect_credentials(); });
    const auto raced = co_await async::race_with_limit(job, limit);
    switch (raced.status) {
        case async::RaceStatus::finished:
            co_return *raced.value ? ProbeResult::Detected : ProbeResult::NotDetected;
        case async::RaceStatus::timed_out:
            log::log_warn(kTarget, "credential probe for {} reached its time limit", provider_id);
            co_return ProbeResult::Failed;
        case async::RaceStatus::stopped:
            break;
    }
    log::log_warn(kTarget, "credential probe worker for {} stopped unexpectedly", provider_id);
    co_return ProbeResult::Failed;
}

asio::awaitable<ProbeResults> detect_providers(providers::RegistryHandle registry,
                                               std::vector<std::string> provider_ids,
                                               std::chrono::steady_clock::duration limit) {
    const auto ex = co_await asio::this_coro::executor;
    std::vector<std::pair<std::string, async::Pending<ProbeResult>>> probes;
    for (auto& id : provider_ids) {
        auto provider = providers::registry_get_provider(*registry, id);
        if (!provider) {
            continue;
        }
        auto task = probe_provider_credentials(id, std::move(provider), limit);
        probes.emplace_back(id, async::spawn(ex, std::move(task)));
    }
    ProbeResults results;
    for (auto& [id, probe] : probes) {
        const std::optional<ProbeResult> result = co_await probe.wait();
        if (!result) {
            log::log_warn(kTarget, "credential probe task for {} stopped unexpectedly", id);
        }
        results.insert_or_assign(id, result.value_or(ProbeResult::Failed));
    }
    co_return results;
}

}  // namespace tallyfern::service
