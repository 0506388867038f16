#include "providers/devin/credentials.hpp"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <nlohmann/json.hpp>

#include "log/log.hpp"
#include "model/text.hpp"
#include "model/utf8.hpp"
#include "platform/regular_file.hpp"
#include "storage/sqlite.hpp"

namespace tallyfern::providers::devin {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "auth:devin";
constexpr std::string_view kAppDatabaseTail = "Devin/User/globalStorage/state.vscdb";
constexpr int kBusyTimeoutMs = 75;

void warn(std::string_view message) {
    log::log_warn(kTarget, "{}", message);
}

std::optional<std::string> non_empty(const platform::Environment& environment,
                                     std::string_view name) {
    auto value = environment.get(name);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    return value;
}

std::vector<fs::path> unique_candidate_paths(std::vector<fs::path> paths) {
    std::vector<fs::path> kept;
    for (auto& path : paths) {
        if (std::find(kept.begin(), kept.end(), path) == kept.end()) {
            kept.push_back(std::move(path));
        }
    }
    return kept;
}

// What lstat found: the file's kind and size, nothing when it does not exist, or a failure.
enum class Inspection { Missing, Failed, Regular, Other };

Inspection inspect(const fs::path& path, off_t& size) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? Inspection::Missing : Inspection::Failed;
    }
    size = info.st_size;
    return S_ISREG(info.st_mode) ? Inspection::Regular : Inspection::Other;
}

// The rest of a line after a closing quote: nothing, or a comment.
bool only_comment(std::string_view rest) {
    rest = trim_unicode(rest);
    return rest.empty() || rest.front() == '#';
}

std::optional<std::string> quoted_value(std::string_view value) {
    std::size_t close = 1;
    while (close < value.size() && value[close] != '"') {
        close += value[close] == '\\' ? 2 : 1;
    }
    if (close >= value.size() || !only_comment(value.substr(close + 1))) {
        return std::nullopt;
    }
    const auto decoded = nlohmann::json::parse(value.substr(0, close + 1), nullptr, false);
    if (decoded.is_discarded() || !decoded.is_string()) {
        return std::nullopt;
    }
    const std::string_view text = trim_unicode(decoded.get_ref<const std::string&>());
    if (text.empty()) {
        return std::nullopt;
    }
    return std::string(text);
}

std::optional<std::string> literal_value(std::string_view value) {
    const std::size_t close = value.find('\'', 1);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view content = trim_unicode(value.substr(1, close - 1));
    if (content.empty() || !only_comment(value.substr(close + 1))) {
        return std::nullopt;
    }
    return std::string(content);
}

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Whether the part is absent from the parsed URL.
bool part_absent(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    const CURLUcode code = curl_url_get(url, part, &value, 0);
    curl_free(value);
    return code != CURLUE_OK;
}

std::string part_text(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    std::string text;
    if (curl_url_get(url, part, &value, 0) == CURLUE_OK && value != nullptr) {
        text = value;
    }
    curl_free(value);
    return text;
}

}  // namespace

DevinCredentialPaths devin_credential_paths(const platform::Environment& environment) {
    std::optional<std::string> home = non_empty(environment, "HOME");
    if (!home) {
        home = non_empty(environment, "USERPROFILE");
    }
    const auto local = non_empty(environment, "LOCALAPPDATA");
    const auto roaming = non_empty(environment, "APPDATA");

    DevinCredentialPaths paths;
    if (auto file = non_empty(environment, "TALLYFERN_DEVIN_CREDENTIALS_FILE")) {
        paths.cli_files = {fs::path(*file)};
    } else {
        std::vector<fs::path> files;
        if (local) {
            files.push_back(fs::path(*local) / "devin/credentials.toml");
        }
        if (home) {
            files.push_back(fs::path(*home) / ".local/share/devin/credentials.toml");
        }
        paths.cli_files = unique_candidate_paths(std::move(files));
    }
    if (auto database = non_empty(environment, "TALLYFERN_DEVIN_STATE_DB")) {
        paths.app_databases = {fs::path(*database)};
    } else {
        std::vector<fs::path> databases;
        if (roaming) {
            databases.push_back(fs::path(*roaming) / kAppDatabaseTail);
        }
        if (local) {
            databases.push_back(fs::path(*local) / kAppDatabaseTail);
        }
        // Where the app keeps its state on Linux.
        const auto config = non_empty(environment, "XDG_CONFIG_HOME");
        if (config && fs::path(*config).is_absolute()) {
            databases.push_back(fs::path(*config) / kAppDatabaseTail);
        } else if (home) {
            databases.push_back(fs::path(*home) / ".config" / kAppDatabaseTail);
        }
        paths.app_databases = unique_candidate_paths(std::move(databases));
    }
    return paths;
}

std::optional<std::string> parse_devin_credential(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        line = trim_unicode(line);
        const std::size_t equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string_view::npos) {
            continue;
        }
        if (trim_unicode(line.substr(0, equals)) != key) {
            continue;
        }
        const std::string_view value = trim_unicode(line.substr(equals + 1));
        if (value.empty()) {
            return std::nullopt;
        }
        if (value.front() == '"') {
            return quoted_value(value);
        }
        if (value.front() == '\'') {
            return literal_value(value);
        }
        const std::string_view bare = trim_unicode(value.substr(0, value.find('#')));
        if (bare.empty()) {
            return std::nullopt;
        }
        return std::string(bare);
    }
    return std::nullopt;
}

std::optional<std::string> devin_server_origin(std::string_view text) {
    std::string_view trimmed = trim_unicode(text);
    if (!trimmed.starts_with("https://") || trimmed.substr(8).starts_with('/')) {
        return std::nullopt;
    }
    while (!trimmed.empty() && trimmed.back() == '/') {
        trimmed.remove_suffix(1);
    }
    const std::string origin(trimmed);
    std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, origin.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    const std::string path = part_text(url.get(), CURLUPART_PATH);
    if (part_text(url.get(), CURLUPART_SCHEME) != "https" ||
        part_text(url.get(), CURLUPART_HOST).empty() || (!path.empty() && path != "/") ||
        !part_absent(url.get(), CURLUPART_USER) || !part_absent(url.get(), CURLUPART_PASSWORD) ||
        !part_absent(url.get(), CURLUPART_OPTIONS) || !part_absent(url.get(), CURLUPART_QUERY) ||
        !part_absent(url.get(), CURLUPART_FRAGMENT) || origin.find('@') != std::string::npos) {
        return std::nullopt;
    }
    return origin;
}

std::optional<DevinCredential> read_devin_cli_credential(const fs::path& path) {
    off_t size = 0;
    switch (inspect(path, size)) {
        case Inspection::Missing:
            return std::nullopt;
        case Inspection::Failed:
            warn("a Devin CLI credential candidate could not be inspected");
            return std::nullopt;
        case Inspection::Other:
            warn("a Devin CLI credential candidate was not a readable credential file");
            return std::nullopt;
        case Inspection::Regular:
            break;
    }
    if (static_cast<std::uintmax_t>(size) > kMaxCredentialFileBytes) {
        warn("a Devin CLI credential candidate was not a readable credential file");
        return std::nullopt;
    }
    auto bytes = platform::read_regular_file(path, kMaxCredentialFileBytes);
    if (!bytes || !utf8::is_valid(*bytes)) {
        if (bytes) {
            std::fill(bytes->begin(), bytes->end(), '\0');
        }
        warn("a Devin CLI credential candidate could not be read");
        return std::nullopt;
    }
    const platform::SecretBytes text(*bytes);
    std::fill(bytes->begin(), bytes->end(), '\0');
    auto key = parse_devin_credential(text.view(), "windsurf_api_key");
    if (!key) {
        warn("Devin CLI credential data was malformed");
        return std::nullopt;
    }
    DevinCredential credential{platform::SecretBytes(*key), std::nullopt};
    std::fill(key->begin(), key->end(), '\0');
    if (auto server = parse_devin_credential(text.view(), "api_server_url")) {
        credential.server = devin_server_origin(*server);
    }
    return credential;
}

std::optional<DevinCredential> read_devin_app_credential(const fs::path& path) {
    off_t size = 0;
    switch (inspect(path, size)) {
        case Inspection::Missing:
            return std::nullopt;
        case Inspection::Failed:
            warn("a Devin app credential candidate could not be inspected");
            return std::nullopt;
        case Inspection::Other:
            warn("a Devin app credential candidate was not a database file");
            return std::nullopt;
        case Inspection::Regular:
            break;
    }
    const std::string name = path.string();
    if (!utf8::is_valid(name)) {
        warn("a Devin app credential database could not be opened");
        return std::nullopt;
    }
    auto db = storage::sql::Connection::open_read_only(name, {.busy_timeout_ms = kBusyTimeoutMs});
    if (!db) {
        warn("a Devin app credential database could not be opened");
        return std::nullopt;
    }
    auto statement = db->prepare("SELECT value FROM ItemTable WHERE key = ?1 LIMIT 1");
    if (!statement || !statement->bind_text(1, "windsurfAuthStatus")) {
        warn("a Devin app credential database could not be queried");
        return std::nullopt;
    }
    auto row = statement->step();
    if (!row) {
        warn("a Devin app credential database could not be queried");
        return std::nullopt;
    }
    if (!*row) {
        return std::nullopt;
    }
    auto value = statement->column_optional_text(0);
    if (!value) {
        warn("a Devin app credential database could not be queried");
        return std::nullopt;
    }
    if (!*value) {
        return std::nullopt;
    }
    const platform::SecretBytes text(**value);
    std::fill((*value)->begin(), (*value)->end(), '\0');
    auto parsed = nlohmann::json::parse(text.view(), nullptr, false);
    if (parsed.is_discarded()) {
        warn("Devin app credential data was malformed");
        return std::nullopt;
    }
    std::optional<DevinCredential> credential;
    if (const auto key = parsed.is_object() ? parsed.find("apiKey") : parsed.end();
        key != parsed.end() && key->is_string() &&
        !trim_unicode(key->get_ref<const std::string&>()).empty()) {
        credential = DevinCredential{
            platform::SecretBytes(trim_unicode(key->get_ref<const std::string&>())), std::nullopt};
    } else {
        warn("Devin app credential data was unusable");
    }
    // The parsed copy of the document holds the key too.
    if (parsed.is_object()) {
        if (auto key = parsed.find("apiKey"); key != parsed.end() && key->is_string()) {
            auto& held = key->get_ref<std::string&>();
            std::fill(held.begin(), held.end(), '\0');
        }
    }
    return credential;
}

bool devin_has_credentials(const DevinCredentialPaths& paths) {
    for (const auto& path : paths.cli_files) {
        if (read_devin_cli_credential(path)) {
            return true;
        }
    }
    for (const auto& path : paths.app_databases) {
        if (read_devin_app_credential(path)) {
            return true;
        }
    }
    return false;
}

std::vector<DevinCredential> load_devin_credentials(const DevinCredentialPaths& paths,
                                                    std::string_view default_origin) {
    std::vector<DevinCredential> found;
    for (const auto& path : paths.cli_files) {
        if (auto credential = read_devin_cli_credential(path)) {
            found.push_back(std::move(*credential));
        }
    }
    for (const auto& path : paths.app_databases) {
        if (auto credential = read_devin_app_credential(path)) {
            found.push_back(std::move(*credential));
        }
    }
    std::vector<DevinCredential> kept;
    for (auto& credential : found) {
        const std::string_view server =
            credential.server ? std::string_view(*credential.server) : default_origin;
        const bool seen = std::any_of(kept.begin(), kept.end(), [&](const DevinCredential& k) {
            const std::string_view other = k.server ? std::string_view(*k.server) : default_origin;
            return k.api_key.view() == credential.api_key.view() && other == server;
        });
        if (!seen) {
            kept.push_back(std::move(credential));
        }
    }
    return kept;
}

}  // namespace tallyfern::providers::devin
