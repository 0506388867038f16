#include "phone/headless.hpp"

#include <stdlib.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "model/payload_phone.hpp"
#include "model/text.hpp"
#include "phone/readings_upload.hpp"
#include "platform/secret_text.hpp"
#include "storage/locations.hpp"

namespace tallyfern::phone {

namespace fs = std::filesystem;

namespace {

// A folder of the pass, readable by the user only (mkdtemp makes it 0700).
std::expected<fs::path, std::string> make_pass_folder() {
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    if (error) {
        return std::unexpected(error.message());
    }
    std::string pattern = (temp / "tallyfern-sync-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected(std::error_code(errno, std::generic_category()).message());
    }
    return fs::path(pattern);
}

// Removes the folder with everything in it when the pass ends.
struct FolderRemoval {
    fs::path folder;
    ~FolderRemoval() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

bool in_phone_provider_set(std::string_view id) {
    ProviderSnapshot probe;
    return provider_reading_from_snapshot(id, probe).has_value();
}

std::expected<std::size_t, std::string> run_pass(std::string_view server_url,
                                                 std::string_view token, const fs::path& folder,
                                                 const HeadlessOptions& options) {
    auto database = storage::storage_open_database(storage::database_file_path(folder));
    if (!database) {
        return std::unexpected(std::string(database.error().display_text()));
    }
    auto pricing =
        pricing::PricingService::create(storage::pricing_cache_directory(folder), options.pricing);
    if (!pricing) {
        return std::unexpected(pricing::pricing_error_text(pricing.error()));
    }
    HeadlessProviders providers;
    if (options.providers) {
        auto built = options.providers(HeadlessDeps{*database, *pricing, folder});
        if (!built) {
            return std::unexpected(std::move(built.error()));
        }
        providers = std::move(*built);
    }

    std::size_t count = 0;
    for (const auto& provider : providers) {
        if (!provider) {
            continue;
        }
        const std::string id = provider->descriptor().id;
        if (!in_phone_provider_set(id) || !provider->detect_credentials()) {
            continue;
        }
        auto snapshot = provider->fetch_snapshot();
        if (!snapshot) {
            continue;  // one provider's failure is not the pass's
        }
        auto reading = provider_reading_from_snapshot(id, *snapshot);
        if (!reading) {
            continue;
        }
        auto sent = phone_sync_post_readings(server_url, token, *reading, options.transport);
        if (!sent) {
            return std::unexpected(std::move(sent.error()));
        }
        if (sent->unauthorized) {
            return std::unexpected(std::string("Server returned 401 Unauthorized"));
        }
        ++count;
    }
    return count;
}

}  // namespace

HeadlessCommandLine parse_headless_command_line(const std::vector<std::string>& args) {
    HeadlessCommandLine line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--token" && has_value) {
            line.token = args[i + 1];
            line.token_positions.push_back(i + 1);
            ++i;
        } else if (args[i] == "--server" && has_value) {
            line.server = args[i + 1];
            ++i;
        }
    }
    return line;
}

std::expected<std::size_t, std::string> phone_sync_run_once(std::string_view server_url,
                                                            std::string_view token,
                                                            const HeadlessOptions& options) {
    auto folder = make_pass_folder();
    if (!folder) {
        return std::unexpected(std::move(folder.error()));
    }
    const FolderRemoval removal{*folder};
    return run_pass(server_url, token, *folder, options);
}

std::optional<int> run_headless_sync(const std::vector<std::string>& args, std::ostream& out,
                                     std::ostream& err, const HeadlessOptions& options) {
    if (std::find(args.begin(), args.end(), "--once") == args.end()) {
        return std::nullopt;
    }
    HeadlessCommandLine line = parse_headless_command_line(args);
    const std::string server = line.server ? *line.server : std::string(kDefaultServerUrl);
    if (!line.token) {
        err << "Missing --token\n";
        err.flush();
        return kHeadlessExitNoToken;
    }
    auto fail = [&err](std::string_view text) {
        err << "Sync failed: " << text << '\n';
        err.flush();
        return kHeadlessExitFailure;
    };
    // Checked before anything is built: the token must not reach a plain-text server, nor
    // carry a line break into the request's headers.
    if (!is_secure_server_url(sync_server_base(server))) {
        return fail(kServerNotHttpsMessage);
    }
    if (has_control_character(*line.token)) {
        return fail(kTokenControlCharacterMessage);
    }
    auto synced = phone_sync_run_once(server, *line.token, options);
    platform::wipe_text(*line.token);
    if (!synced) {
        return fail(synced.error());
    }
    out << fmt::format("Synced {} provider(s) to {}\n", *synced, server);
    out.flush();
    return kHeadlessExitSuccess;
}

}  // namespace tallyfern::phone
