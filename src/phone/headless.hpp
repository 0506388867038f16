#pragma once

// The headless sync mode: one phone sync from the command line ("--once"), on the core alone.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "phone/sync_server.hpp"
#include "pricing/service.hpp"
#include "providers/registry.hpp"
#include "storage/database.hpp"

namespace tallyfern::phone {

inline constexpr int kHeadlessExitSuccess = 0;
inline constexpr int kHeadlessExitFailure = 1;
inline constexpr int kHeadlessExitNoToken = 2;

inline constexpr std::string_view kTokenControlCharacterMessage =
    "The token must not contain control characters.";

// What the pass builds its providers from: its own database and price service, in its folder.
struct HeadlessDeps {
    storage::StorageHandle storage;
    std::shared_ptr<pricing::PricingService> pricing;
    std::filesystem::path folder;
};
using HeadlessProviders = std::vector<providers::ProviderRegistry::ProviderHandle>;
using HeadlessProviderFactory =
    std::function<std::expected<HeadlessProviders, std::string>(const HeadlessDeps&)>;

struct HeadlessOptions {
    // The phone's providers, in the order they are fetched.
    HeadlessProviderFactory providers;
    SyncTransport transport;
    pricing::PricingServiceOptions pricing;
};

// The command line of the mode: the last "--token" and "--server" values that have one.
struct HeadlessCommandLine {
    std::optional<std::string> token;
    std::optional<std::string> server;
    // The argument positions that held a token value.
    std::vector<std::size_t> token_positions;
};
HeadlessCommandLine parse_headless_command_line(const std::vector<std::string>& args);

// One pass: a private temporary folder with a fresh database and price cache, the providers
// fetched one after the other, each reading uploaded at once. The number of readings uploaded,
// or the failure that ended the pass. The folder is removed whatever happens.
[[nodiscard]] std::expected<std::size_t, std::string> phone_sync_run_once(
    std::string_view server_url, std::string_view token, const HeadlessOptions& options);

// The mode's exit code when an argument is exactly "--once", else none. `args` are the
// arguments after the program name; the output lines go to `out` and `err`.
std::optional<int> run_headless_sync(const std::vector<std::string>& args, std::ostream& out,
                                     std::ostream& err, const HeadlessOptions& options);

}  // namespace tallyfern::phone
