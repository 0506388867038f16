#pragma once

// The Claude accounts of this machine: the identity of each CLI login, the extra configuration
// folders found at start-up, and the provider id each account keeps across starts.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "providers/claude/auth.hpp"
#include "storage/account_queries.hpp"
#include "storage/database.hpp"
#include "storage/storage_error.hpp"

namespace tallyfern::providers::claude {

// The account a `.claude.json` names. `key_text` is the lower-cased account id, followed by "|"
// and the lower-cased organisation id when there is one.
struct ClaudeStateIdentity {
    std::string key_text;
    std::optional<std::string> label;  // "mail (organisation)", or the one that is there

    friend bool operator==(const ClaudeStateIdentity&, const ClaudeStateIdentity&) = default;
};

struct ClaudeIdentityUnreadable {};
struct ClaudeIdentityAbsent {};
using ClaudeDefaultIdentity =
    std::variant<ClaudeStateIdentity, ClaudeIdentityUnreadable, ClaudeIdentityAbsent>;

// Nothing when the bytes are not JSON, hold no `oauthAccount` or no non-blank `accountUuid`.
std::optional<ClaudeStateIdentity> claude_identity_from_state(std::string_view bytes);

// The identity of the login the CLI uses without a folder of its own.
ClaudeDefaultIdentity claude_default_login_identity(const std::filesystem::path& home,
                                                    const std::optional<std::string>& config_dir);

// sha256_hex of the lower-cased text.
std::string claude_identity_key(std::string_view key_text);

// The identity key of the login at the location, read afresh; nothing when it has none.
std::optional<std::string> claude_read_login_identity(const ClaudeLoginLocation& location,
                                                      const ClaudeAuthSettings& settings = {});

// The entries of the folder that are folders, in listing order; empty when it cannot be listed.
std::vector<std::filesystem::path> claude_list_subdirectories(const std::filesystem::path& folder);

// One account found by the discovery. Without `config_dir` it is the default account.
struct ClaudeAccountSource {
    std::string identity_key;
    std::vector<std::filesystem::path> log_roots;
    std::optional<std::string> label;
    std::optional<std::filesystem::path> config_dir;
    std::string config_dir_text;

    friend bool operator==(const ClaudeAccountSource&, const ClaudeAccountSource&) = default;
};

struct ClaudeAccountDiscovery {
    std::vector<ClaudeAccountSource> extras;
    std::optional<ClaudeAccountSource> default_account;
};

// The monotonic clock the 400 ms budget is measured with.
using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;
inline constexpr std::chrono::milliseconds kClaudeDiscoveryBudget{400};

// The configuration folders holding a login, grouped by account. Never fails.
ClaudeAccountDiscovery discover_claude_accounts(
    const std::filesystem::path& home, const std::optional<std::string>& config_dir,
    const std::optional<std::string>& xdg_config_home, const ClaudeAuthSettings& settings = {},
    const MonotonicNow& monotonic_now = std::chrono::steady_clock::now);

// An account with its provider id: "claude" or "claude@" and 8 hexadecimal digits.
struct ClaudeAccount {
    std::string provider_id;
    std::string display_name;
    std::string identity_key;
    std::vector<std::filesystem::path> log_roots;
    std::optional<std::string> label;
    std::optional<std::filesystem::path> config_dir;
    std::optional<std::string> config_dir_text;

    ClaudeLoginLocation login_location() const;
};

struct ClaudeAccounts {
    std::optional<ClaudeAccount> default_account;
    std::vector<ClaudeAccount> extras;  // by provider id
};

// What is stored of one identity: its provider id and label.
struct ClaudeStoredAccount {
    std::string provider_id;
    std::optional<std::string> label;
};
using ClaudeRecordsMap = std::map<std::string, ClaudeStoredAccount, std::less<>>;
using ClaudeUsedIds = std::set<std::string, std::less<>>;

// Discovers the accounts and gives each its provider id, writing one account record per account.
[[nodiscard]] std::expected<ClaudeAccounts, storage::StorageError> claude_config_dirs(
    storage::Storage& storage, const ClaudeAuthSettings& settings = {},
    const MonotonicNow& monotonic_now = std::chrono::steady_clock::now);

[[nodiscard]] std::expected<ClaudeAccount, storage::StorageError> claude_assign_account_record(
    storage::Storage& storage, const ClaudeAccountSource& source, const ClaudeRecordsMap& records,
    ClaudeUsedIds& used_ids, bool may_take_default);

[[nodiscard]] std::expected<std::vector<ClaudeAccount>, storage::StorageError>
claude_assign_extra_accounts(storage::Storage& storage,
                             const std::vector<ClaudeAccountSource>& sources,
                             const ClaudeRecordsMap& records, ClaudeUsedIds& used_ids);

// "Claude — organisation", "Claude — label", or the provider id without a label.
std::string claude_account_display_name(const std::optional<std::string>& label,
                                        std::string_view provider_id);

}  // namespace tallyfern::providers::claude
