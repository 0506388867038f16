#include "providers/claude/accounts.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "log/log.hpp"
#include "model/json_value.hpp"
#include "model/json_write.hpp"
#include "model/payload_account.hpp"
#include "model/text.hpp"
#include "model/utf8.hpp"
#include "providers/credential_file.hpp"
#include "providers/provider_helpers.hpp"

namespace tallyfern::providers::claude {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStateFile = ".claude.json";
constexpr std::string_view kCredentialsFile = ".credentials.json";
constexpr std::string_view kFamily = "claude";
constexpr std::string_view kDefaultProviderId = "claude";

fs::path canonical_or_same(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    return ec ? path : canonical;
}

std::optional<std::string_view> non_blank(const std::optional<std::string>& value) {
    if (!value) {
        return std::nullopt;
    }
    const std::string_view trimmed = trim_unicode(*value);
    return trimmed.empty() ? std::nullopt : std::optional<std::string_view>(trimmed);
}

std::string path_text(const fs::path& path) {
    return utf8::to_valid(path.string());
}

// Reads a small state file; false when it cannot be read.
bool read_state_file(const fs::path& path, std::string& out) {
    return read_credential_file(path, out);
}

std::optional<ClaudeStateIdentity> identity_in_folder(const fs::path& folder) {
    std::string bytes;
    if (!read_state_file(folder / kStateFile, bytes)) {
        return std::nullopt;
    }
    return claude_identity_from_state(bytes);
}

// Whether the folder's credentials file holds an access token. The bytes are wiped.
bool folder_has_file_login(const fs::path& folder) {
    std::string bytes;
    const bool read = read_credential_file(folder / kCredentialsFile, bytes);
    const bool has = read && claude_blob_has_access_token(bytes);
    OPENSSL_cleanse(bytes.data(), bytes.capacity());
    return has;
}

// The path below `base`, when `path` lies strictly below it.
std::optional<fs::path> below(const fs::path& path, const fs::path& base) {
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++p) {
        if (b->empty() && std::next(b) == base.end()) {
            break;  // a trailing separator
        }
        if (p == path.end() || *p != *b) {
            return std::nullopt;
        }
    }
    fs::path rest;
    for (; p != path.end(); ++p) {
        rest /= *p;
    }
    if (rest.empty()) {
        return std::nullopt;
    }
    return rest;
}

template <class T>
void push_unique(std::vector<T>& list, T value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) {
        list.push_back(std::move(value));
    }
}

struct Budget {
    const MonotonicNow& now;
    std::chrono::steady_clock::time_point deadline;

    bool exceeded() const { return now() > deadline; }
    bool spent() const { return now() >= deadline; }
};

// The folder text whose credential-store item exists, trying the folder's spellings in turn.
std::optional<std::string> probe_credential_store(const fs::path& folder, const fs::path& home,
                                                  const ClaudeAuthSettings& settings,
                                                  const Budget& budget) {
    std::vector<fs::path> home_forms{home};
    push_unique(home_forms, canonical_or_same(home));

    std::vector<fs::path> folder_forms{folder};
    push_unique(folder_forms, canonical_or_same(folder));
    for (std::size_t i = 0, n = folder_forms.size(); i < n; ++i) {
        for (const fs::path& home_form : home_forms) {
            if (below(folder_forms[i], home_form)) {
                const fs::path rest = *below(folder_forms[i], home_form);
                for (const fs::path& other : home_forms) {
                    push_unique(folder_forms, other / rest);
                }
            }
        }
    }

    std::vector<std::string> texts;
    for (const fs::path& form : folder_forms) {
        push_unique(texts, path_text(form));
        for (const fs::path& home_form : home_forms) {
            if (auto rest = below(form, home_form)) {
                std::string relative = path_text(*rest);
                std::replace(relative.begin(), relative.end(), '\\', '/');
                const std::size_t start = relative.find_first_not_of('/');
                relative.erase(0, start == std::string::npos ? relative.size() : start);
                push_unique(texts, "~/" + relative);
            }
        }
    }

    for (const std::string& text : texts) {
        if (budget.spent()) {
            return std::nullopt;
        }
        if (settings.credential_store->any_matching(claude_credential_name(text, settings)) ==
            platform::CredentialMatch::Match) {
            return text;
        }
    }
    return std::nullopt;
}

struct FoundFolder {
    std::string key_text;
    fs::path folder;
    std::string config_dir_text;
    std::optional<std::string> label;
};

}  // namespace

std::optional<ClaudeStateIdentity> claude_identity_from_state(std::string_view bytes) {
    const json::Document document = json::Document::parse(bytes);
    if (document.syntax_error() || document.root().kind() != json::Kind::object) {
        return std::nullopt;
    }
    const json::Value* account = document.root().find("oauthAccount");
    if (account == nullptr || account->kind() != json::Kind::object) {
        return std::nullopt;
    }
    const auto text = [&](std::string_view key) -> std::string_view {
        const json::Value* v = account->find(key);
        return v != nullptr && v->kind() == json::Kind::string ? trim_unicode(v->as_string())
                                                               : std::string_view();
    };
    const std::string_view account_id = text("accountUuid");
    if (account_id.empty()) {
        return std::nullopt;
    }
    ClaudeStateIdentity identity;
    identity.key_text = ascii_lowercase(account_id);
    if (const std::string_view organisation = text("organizationUuid"); !organisation.empty()) {
        identity.key_text += '|';
        identity.key_text += ascii_lowercase(organisation);
    }
    const std::string_view mail = text("emailAddress");
    const std::string_view organisation_name = text("organizationName");
    if (!mail.empty() && !organisation_name.empty()) {
        identity.label = std::string(mail) + " (" + std::string(organisation_name) + ")";
    } else if (!mail.empty()) {
        identity.label = std::string(mail);
    } else if (!organisation_name.empty()) {
        identity.label = std::string(organisation_name);
    }
    return identity;
}

ClaudeDefaultIdentity claude_default_login_identity(const fs::path& home,
                                                    const std::optional<std::string>& config_dir) {
    fs::path folder = home / ".claude";
    if (const auto value = non_blank(config_dir)) {
        if (value->find(',') != std::string_view::npos) {
            return ClaudeIdentityUnreadable{};
        }
        folder = expand_home_tilde(*value, home);
    }
    const fs::path state = canonical_or_same(folder) == canonical_or_same(home / ".claude")
                               ? home / kStateFile
                               : folder / kStateFile;
    std::error_code ec;
    const fs::file_status status = fs::status(state, ec);
    if (status.type() == fs::file_type::not_found) {
        std::error_code file_ec;
        return fs::is_regular_file(folder / kCredentialsFile, file_ec)
                   ? ClaudeDefaultIdentity(ClaudeIdentityUnreadable{})
                   : ClaudeDefaultIdentity(ClaudeIdentityAbsent{});
    }
    std::string bytes;
    if (ec || !read_state_file(state, bytes)) {
        return ClaudeIdentityUnreadable{};
    }
    if (auto identity = claude_identity_from_state(bytes)) {
        return std::move(*identity);
    }
    return ClaudeIdentityUnreadable{};
}

std::string claude_identity_key(std::string_view key_text) {
    return sha256_hex(ascii_lowercase(key_text));
}

std::optional<std::string> claude_read_login_identity(const ClaudeLoginLocation& location,
                                                      const ClaudeAuthSettings& settings) {
    if (const auto* account = std::get_if<ClaudeAccountLogin>(&location)) {
        if (auto identity = identity_in_folder(account->config_dir)) {
            return claude_identity_key(identity->key_text);
        }
        return std::nullopt;
    }
    const ProviderEnvironment& environment = *settings.environment;
    const auto identity = claude_default_login_identity(
        environment.home_folder(), environment.provider_env_var("CLAUDE_CONFIG_DIR"));
    if (const auto* found = std::get_if<ClaudeStateIdentity>(&identity)) {
        return claude_identity_key(found->key_text);
    }
    return std::nullopt;
}

std::vector<fs::path> claude_list_subdirectories(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec)) {
            out.push_back(it->path());
        }
    }
    return out;
}

ClaudeAccountDiscovery discover_claude_accounts(const fs::path& home,
                                                const std::optional<std::string>& config_dir,
                                                const std::optional<std::string>& xdg_config_home,
                                                const ClaudeAuthSettings& settings,
                                                const MonotonicNow& monotonic_now) {
    const ClaudeDefaultIdentity default_identity = claude_default_login_identity(home, config_dir);
    if (std::holds_alternative<ClaudeIdentityUnreadable>(default_identity)) {
        log::log_write(log::Level::Info, "config",
                       "claude extra-account discovery skipped because the default login "
                       "identity is unreadable");
        return {};
    }
    const auto* default_found = std::get_if<ClaudeStateIdentity>(&default_identity);
    const Budget budget{monotonic_now, monotonic_now() + kClaudeDiscoveryBudget};

    std::vector<fs::path> roots;
    if (const auto value = non_blank(config_dir)) {
        std::string_view rest = *value;
        while (true) {
            const std::size_t comma = rest.find(',');
            if (const std::string_view piece = trim_unicode(rest.substr(0, comma));
                !piece.empty()) {
                roots.push_back(expand_home_tilde(piece, home));
            }
            if (comma == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(comma + 1);
        }
    }
    if (roots.empty()) {
        const auto xdg = non_blank(xdg_config_home);
        roots.push_back((xdg ? expand_home_tilde(*xdg, home) : home / ".config") / "claude");
        roots.push_back(home / ".claude");
    }
    std::set<fs::path> known_roots;
    for (const fs::path& root : roots) {
        known_roots.insert(canonical_or_same(root));
    }

    std::vector<fs::path> candidates;
    for (fs::path& entry : claude_list_subdirectories(home)) {
        const std::string name = entry.filename().string();
        if (utf8::is_valid(name) && name.starts_with('.')) {
            candidates.push_back(std::move(entry));
        }
    }
    for (fs::path& entry : claude_list_subdirectories(home / ".config")) {
        candidates.push_back(std::move(entry));
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    std::vector<FoundFolder> found;
    for (const fs::path& folder : candidates) {
        if (budget.exceeded()) {
            log::log_write(log::Level::Info, "config",
                           "claude extra-account discovery reached its time budget");
            break;
        }
        fs::path canonical = canonical_or_same(folder);
        if (known_roots.contains(canonical)) {
            continue;
        }
        auto identity = identity_in_folder(folder);
        if (!identity) {
            continue;
        }
        std::optional<std::string> text;
        if (folder_has_file_login(folder)) {
            text = path_text(folder);
        } else {
            text = probe_credential_store(folder, home, settings, budget);
        }
        if (!text) {
            continue;
        }
        found.push_back(FoundFolder{std::move(identity->key_text), std::move(canonical),
                                    std::move(*text), std::move(identity->label)});
    }

    std::map<std::string, std::vector<FoundFolder>> groups;
    for (FoundFolder& entry : found) {
        groups[entry.key_text].push_back(std::move(entry));
    }
    ClaudeAccountDiscovery discovery;
    std::vector<fs::path> folded;
    for (auto& [key_text, entries] : groups) {
        std::stable_sort(
            entries.begin(), entries.end(),
            [](const FoundFolder& a, const FoundFolder& b) { return a.folder < b.folder; });
        if (default_found != nullptr && key_text == default_found->key_text) {
            for (const FoundFolder& entry : entries) {
                folded.push_back(entry.folder);
            }
            continue;
        }
        ClaudeAccountSource source;
        source.identity_key = claude_identity_key(key_text);
        for (const FoundFolder& entry : entries) {
            source.log_roots.push_back(entry.folder);
        }
        source.label = entries.front().label;
        source.config_dir = entries.front().folder;
        source.config_dir_text = entries.front().config_dir_text;
        discovery.extras.push_back(std::move(source));
    }
    std::sort(folded.begin(), folded.end());
    folded.erase(std::unique(folded.begin(), folded.end()), folded.end());

    if (!discovery.extras.empty() || !folded.empty()) {
        log::log_write(log::Level::Info, "config",
                       "claude account discovery completed (" +
                           std::to_string(discovery.extras.size()) + " extra account(s), " +
                           std::to_string(folded.size()) + " folded log root(s))");
    }
    if (default_found != nullptr) {
        ClaudeAccountSource source;
        source.identity_key = claude_identity_key(default_found->key_text);
        source.log_roots = std::move(folded);
        source.label = default_found->label;
        discovery.default_account = std::move(source);
    }
    return discovery;
}

ClaudeLoginLocation ClaudeAccount::login_location() const {
    if (config_dir) {
        return ClaudeAccountLogin{*config_dir, config_dir_text.value_or(std::string())};
    }
    return ClaudeDefaultLogin{};
}

std::string claude_account_display_name(const std::optional<std::string>& label,
                                        std::string_view provider_id) {
    const std::string_view trimmed = label ? trim_unicode(*label) : std::string_view();
    if (trimmed.empty()) {
        return std::string(provider_id);
    }
    std::string_view name = trimmed;
    if (trimmed.ends_with(')')) {
        const std::string_view inner = trimmed.substr(0, trimmed.size() - 1);
        if (const std::size_t open = inner.rfind('('); open != std::string_view::npos) {
            if (const std::string_view organisation = trim_unicode(inner.substr(open + 1));
                !organisation.empty()) {
                name = organisation;
            }
        }
    }
    return "Claude \u2014 " + std::string(name);
}

std::expected<ClaudeAccount, storage::StorageError> claude_assign_account_record(
    storage::Storage& storage, const ClaudeAccountSource& source, const ClaudeRecordsMap& records,
    ClaudeUsedIds& used_ids, bool may_take_default) {
    const auto stored = records.find(source.identity_key);
    std::string provider_id;
    if (stored != records.end()) {
        provider_id = stored->second.provider_id;
    } else if (may_take_default && !used_ids.contains(kDefaultProviderId)) {
        provider_id = std::string(kDefaultProviderId);
    } else {
        for (std::uint64_t n = 0;; ++n) {
            const std::string base =
                n == 0 ? source.identity_key
                       : sha256_hex(source.identity_key + ":" + std::to_string(n));
            std::string candidate = "claude@" + base.substr(0, 8);
            if (!used_ids.contains(candidate)) {
                provider_id = std::move(candidate);
                break;
            }
        }
    }
    used_ids.insert(provider_id);

    std::optional<std::string> label = source.label;
    if (!label && stored != records.end()) {
        label = stored->second.label;
    }
    if (auto written = storage::storage_upsert_account_record(
            storage, kFamily, source.identity_key, provider_id,
            serialize_stored_claude_account_payload(StoredClaudeAccountPayload{label}));
        !written) {
        return std::unexpected(std::move(written.error()));
    }
    ClaudeAccount account;
    account.display_name = provider_id == kDefaultProviderId
                               ? std::string("Claude")
                               : claude_account_display_name(label, provider_id);
    account.provider_id = std::move(provider_id);
    account.identity_key = source.identity_key;
    account.log_roots = source.log_roots;
    account.label = std::move(label);
    account.config_dir = source.config_dir;
    if (source.config_dir) {
        account.config_dir_text = source.config_dir_text;
    }
    return account;
}

std::expected<std::vector<ClaudeAccount>, storage::StorageError> claude_assign_extra_accounts(
    storage::Storage& storage, const std::vector<ClaudeAccountSource>& sources,
    const ClaudeRecordsMap& records, ClaudeUsedIds& used_ids) {
    std::vector<ClaudeAccount> accounts;
    for (const ClaudeAccountSource& source : sources) {
        auto account = claude_assign_account_record(storage, source, records, used_ids, false);
        if (!account) {
            return std::unexpected(std::move(account.error()));
        }
        accounts.push_back(std::move(*account));
    }
    return accounts;
}

std::expected<ClaudeAccounts, storage::StorageError> claude_config_dirs(
    storage::Storage& storage, const ClaudeAuthSettings& settings,
    const MonotonicNow& monotonic_now) {
    const ProviderEnvironment& environment = *settings.environment;
    const ClaudeAccountDiscovery discovery = discover_claude_accounts(
        environment.home_folder(), environment.provider_env_var("CLAUDE_CONFIG_DIR"),
        environment.provider_env_var("XDG_CONFIG_HOME"), settings, monotonic_now);

    auto rows = storage::storage_list_family_account_records(storage, kFamily);
    if (!rows) {
        return std::unexpected(std::move(rows.error()));
    }
    ClaudeRecordsMap records;
    ClaudeUsedIds used_ids;
    for (const storage::FamilyAccountRecord& row : *rows) {
        records[row.identity_key] =
            ClaudeStoredAccount{row.provider_id, stored_claude_account_label(row.payload)};
        used_ids.insert(row.provider_id);
    }

    ClaudeAccounts accounts;
    if (discovery.default_account) {
        auto account = claude_assign_account_record(storage, *discovery.default_account, records,
                                                    used_ids, true);
        if (!account) {
            return std::unexpected(std::move(account.error()));
        }
        accounts.default_account = std::move(*account);
    }
    auto extras = claude_assign_extra_accounts(storage, discovery.extras, records, used_ids);
    if (!extras) {
        return std::unexpected(std::move(extras.error()));
    }
    accounts.extras = std::move(*extras);
    std::sort(accounts.extras.begin(), accounts.extras.end(),
              [](const ClaudeAccount& a, const ClaudeAccount& b) {
                  return a.provider_id < b.provider_id;
              });
    return accounts;
}

}  // namespace tallyfern::providers::claude
