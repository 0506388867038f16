#pragma once

// Credential detection: asks providers, side by side and each under a time limit, whether usable
// credentials exist on this machine.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "providers/registry.hpp"

namespace tallyfern::service {

enum class ProbeResult : std::uint8_t {
    Detected = 0,
    NotDetected = 1,
    // The probe hit its time limit or its worker stopped.
    Failed = 2,
};

inline constexpr std::chrono::seconds kCredentialProbeLimit{10};

// Every probed id that the registry knows, with its result.
using ProbeResults = std::map<std::string, ProbeResult>;

// One probe: the provider's detect_credentials on the blocking pool, raced against `limit`. A
// probe that hangs is abandoned (its answer is dropped when it comes).
asio::awaitable<ProbeResult> probe_provider_credentials(
    std::string provider_id, providers::ProviderRegistry::ProviderHandle provider,
    std::chrono::steady_clock::duration limit);

// Probes the ids the registry knows (unknown ids are left out), all started before the first
// is awaited. Never fails: a probe failure is a Failed result.
asio::awaitable<ProbeResults> detect_providers(
    providers::RegistryHandle registry, std::vector<std::string> provider_ids,
    std::chrono::steady_clock::duration limit = kCredentialProbeLimit);

}  // namespace tallyfern::service
