#include "providers/cursor/credentials.hpp"

#include <cmath>
#include <limits>

#include "model/json_lookup.hpp"
#include "model/text.hpp"
#include "model/utf8.hpp"
#include "platform/base64.hpp"
#include "providers/provider_helpers.hpp"
#include "storage/sqlite.hpp"

namespace tallyfern::providers::cursor {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStateDbTail = "Cursor/User/globalStorage/state.vscdb";
constexpr std::string_view kStateQuery =
    "SELECT value, (SELECT value FROM ItemTable WHERE key = ?2) FROM ItemTable WHERE key = ?1";

// The instants the calendar can name: the years -262143 to 262142.
constexpr std::int64_t kMinSeconds = days_from_civil(-262143, 1, 1) * 86'400;
constexpr std::int64_t kMaxSeconds = days_from_civil(262142, 12, 31) * 86'400 + 86'399;

// A trimmed non-empty token that a header can carry, as a secret.
std::optional<platform::SecretBytes> usable_token(std::string_view text) {
    const std::string_view trimmed = trim_unicode(text);
    if (trimmed.empty() || !cursor_token_is_sendable(trimmed)) {
        return std::nullopt;
    }
    return platform::SecretBytes(trimmed);
}

bool user_id_fits_cookie(std::string_view id) {
    for (const char c : id) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == ' ' || c == ';' || c == ',' || c == '"' ||
            c == '\\') {
            return false;
        }
    }
    return true;
}

}  // namespace

CursorCredentialSources cursor_system_credential_sources() {
    return CursorCredentialSources{
        std::shared_ptr<const ProviderEnvironment>(&process_provider_environment(),
                                                   [](const ProviderEnvironment*) {}),
        std::shared_ptr<const platform::CredentialStore>(platform::system_credential_store()),
        std::make_shared<const platform::SystemClock>()};
}

bool cursor_token_is_sendable(std::string_view token) {
    for (const char c : token) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f) {
            return false;
        }
    }
    return !token.empty();
}

std::vector<fs::path> cursor_state_db_candidates(const ProviderEnvironment& env) {
    if (auto overridden = env.raw("TALLYFERN_CURSOR_STATE_DB")) {
        return {fs::path(*overridden)};
    }
    std::string home = env.raw("HOME").value_or(env.raw("USERPROFILE").value_or(""));
    std::vector<fs::path> candidates;
    if (auto appdata = env.raw("APPDATA")) {
        candidates.push_back(fs::path(*appdata) / kStateDbTail);
    }
    candidates.push_back(fs::path(home) / "Library/Application Support" / kStateDbTail);
    if (auto config = env.raw("XDG_CONFIG_HOME")) {
        candidates.push_back(fs::path(*config) / kStateDbTail);
    }
    candidates.push_back(fs::path(home) / ".config" / kStateDbTail);
    return candidates;
}

std::optional<StateDbCredential> cursor_query_state_db(const fs::path& path) {
    const std::string name = path.string();
    if (!utf8::is_valid(name)) {
        return std::nullopt;
    }
    auto db = storage::sql::Connection::open_read_only(name, {.busy_timeout_ms = 5000});
    if (!db) {
        return std::nullopt;
    }
    auto statement = db->prepare(kStateQuery);
    if (!statement || !statement->bind_text(1, "cursorAuth/accessToken") ||
        !statement->bind_text(2, "cursorAuth/stripeMembershipType")) {
        return std::nullopt;
    }
    auto row = statement->step();
    if (!row || !*row) {
        return std::nullopt;
    }
    auto token_text = statement->column_text(0);
    auto membership = statement->column_optional_text(1);
    if (!token_text || !membership) {
        return std::nullopt;
    }
    platform::SecretBytes raw(*token_text);
    std::fill(token_text->begin(), token_text->end(), '\0');
    auto token = usable_token(raw.view());
    if (!token) {
        return std::nullopt;
    }
    StateDbCredential credential{std::move(*token), std::nullopt};
    if (*membership) {
        credential.membership_type = ascii_lowercase(trim_unicode(**membership));
    }
    return credential;
}

std::vector<std::string> cursor_stored_token_accounts(const ProviderEnvironment& env) {
    std::vector<std::string> accounts{""};
    auto user = env.raw("USER");
    if (!user || !utf8::is_valid(*user)) {
        user = env.raw("USERNAME");
    }
    if (user && utf8::is_valid(*user)) {
        const std::string_view trimmed = trim_unicode(*user);
        if (!trimmed.empty()) {
            accounts.emplace_back(trimmed);
        }
    }
    return accounts;
}

std::optional<platform::SecretBytes> cursor_read_stored_token(
    const platform::CredentialStore& store, std::string_view service, std::string_view account) {
    auto read = store.read(service, account);
    if (!read || !*read || !utf8::is_valid((*read)->view())) {
        return std::nullopt;
    }
    return usable_token((*read)->view());
}

std::optional<platform::SecretBytes> cursor_find_access_token(
    const platform::CredentialStore& store, const std::vector<std::string>& accounts) {
    for (const std::string& account : accounts) {
        if (auto token = cursor_read_stored_token(store, kStoredTokenService, account)) {
            return token;
        }
    }
    return std::nullopt;
}

std::optional<nlohmann::json> cursor_jwt_payload(std::string_view token) {
    const std::size_t first = token.find('.');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t second = token.find('.', first + 1);
    const std::string_view segment = token.substr(
        first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
    auto bytes = platform::decode_base64(segment, platform::Base64Form::UrlUnpadded);
    if (!bytes) {
        return std::nullopt;
    }
    auto payload = nlohmann::json::parse(*bytes, nullptr, false);
    if (payload.is_discarded()) {
        return std::nullopt;
    }
    return payload;
}

std::optional<std::string> cursor_jwt_subject(std::string_view token) {
    auto payload = cursor_jwt_payload(token);
    if (!payload || !payload->is_object()) {
        return std::nullopt;
    }
    auto sub = payload->find("sub");
    if (sub == payload->end() || !sub->is_string()) {
        return std::nullopt;
    }
    const std::string_view trimmed = trim_unicode(sub->get_ref<const std::string&>());
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

std::optional<Timestamp> cursor_jwt_expiry(std::string_view token) {
    auto payload = cursor_jwt_payload(token);
    if (!payload) {
        return std::nullopt;
    }
    const std::optional<double> exp = json::finite_number_at_key(*payload, "exp");
    if (!exp) {
        return std::nullopt;
    }
    const double whole = std::trunc(*exp);
    std::int64_t seconds = 0;
    if (whole >= 9.223372036854775807e18) {
        seconds = std::numeric_limits<std::int64_t>::max();
    } else if (whole <= -9.223372036854775808e18) {
        seconds = std::numeric_limits<std::int64_t>::min();
    } else {
        seconds = static_cast<std::int64_t>(whole);
    }
    if (seconds < kMinSeconds || seconds > kMaxSeconds) {
        return std::nullopt;
    }
    return Timestamp::from_unix_seconds(seconds);
}

std::optional<platform::SecretBytes> cursor_resolve_access_token(
    const CursorCredentialSources& sources) {
    std::optional<StateDbCredential> database;
    for (const fs::path& candidate : cursor_state_db_candidates(*sources.environment)) {
        if ((database = cursor_query_state_db(candidate))) {
            break;
        }
    }
    auto saved = cursor_find_access_token(*sources.credentials,
                                          cursor_stored_token_accounts(*sources.environment));
    if (!database || !saved) {
        if (database) {
            return std::move(database->access_token);
        }
        return saved;
    }
    const auto database_subject = cursor_jwt_subject(database->access_token.view());
    const auto saved_subject = cursor_jwt_subject(saved->view());
    if (!database_subject || !saved_subject) {
        return std::move(database->access_token);
    }
    if (*database_subject == *saved_subject) {
        const Timestamp now = sources.clock->now();
        const auto database_expiry = cursor_jwt_expiry(database->access_token.view());
        const auto saved_expiry = cursor_jwt_expiry(saved->view());
        if (database_expiry && *database_expiry <= now && saved_expiry && *saved_expiry > now) {
            return saved;
        }
        return std::move(database->access_token);
    }
    if (database->membership_type == "free") {
        return saved;
    }
    return std::move(database->access_token);
}

std::optional<CursorSession> cursor_session(std::string_view access_token) {
    const auto subject = cursor_jwt_subject(access_token);
    if (!subject) {
        return std::nullopt;
    }
    std::string_view id = *subject;
    if (const std::size_t bar = id.find('|'); bar != std::string_view::npos) {
        const std::size_t next = id.find('|', bar + 1);
        id = id.substr(bar + 1,
                       next == std::string_view::npos ? std::string_view::npos : next - bar - 1);
    }
    id = trim_unicode(id);
    if (id.empty() || !user_id_fits_cookie(id)) {
        return std::nullopt;
    }
    std::string value;
    value.reserve(id.size() + 6 + access_token.size());
    value.append(id).append("%3A%3A").append(access_token);
    CursorSession session{std::string(id), platform::SecretBytes(value)};
    std::fill(value.begin(), value.end(), '\0');
    return session;
}

}  // namespace tallyfern::providers::cursor
