#pragma once

// The API key of one provider: a key saved through the program (in the credential store) wins
// over the provider's configuration files, which win over its environment variables. Every
// call reads its sources afresh; the store holds no state beyond its configuration and may be
// used from any thread. Key text is handed out as SecretBytes and every copy made here is wiped.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/provider_error_enums.hpp"
#include "model/state_payloads.hpp"
#include "platform/credential_store.hpp"
#include "platform/environment.hpp"

namespace tallyfern::settings {

using platform::SecretBytes;

// The credential-store service under which saved keys live, with the provider id as account.
// It must never change, or saved keys are no longer found.
inline constexpr std::string_view kApiKeyService = "dev.tallyfern.tallyfern.api-key";

inline constexpr std::string_view kEnterApiKeyMessage = "Enter an API key before saving.";
inline constexpr std::string_view kUnsupportedKeyEncodingMessage =
    "The saved API key has an unsupported encoding.";

// Configuration files larger than this are passed over (a key file is a few hundred bytes).
inline constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;

template <class T>
using KeyResult = std::expected<T, std::string>;

// Where the stores read from; shared, read-only.
struct ApiKeySources {
    std::shared_ptr<const platform::CredentialStore> credentials;
    // Environment variables, and HOME / USERPROFILE for "~/" paths.
    std::shared_ptr<const platform::Environment> environment;
};

// The system credential store, its failures' causes logged, and the process environment.
ApiKeySources api_key_system_sources();

// Hands `store` back shared, with every failure's cause written to the log (target "keyring",
// redacted); a read or search failing again for the same cause is not written again.
std::shared_ptr<const platform::CredentialStore> logged_credential_store(
    std::unique_ptr<platform::CredentialStore> store);

// A key from a configuration file (FromConfig) or an environment variable (FromEnvironment).
struct ExternalKey {
    SecretBytes key;
    ApiKeyStatus source = ApiKeyStatus::NotSet;
};

class ApiKeyStore {
  public:
    ApiKeyStore(std::string provider_id, std::vector<std::string> environment_variables,
                std::vector<std::string> configuration_files, ApiKeySources sources);

    const std::string& provider_id() const { return provider_id_; }
    const std::vector<std::string>& environment_variables() const { return variables_; }
    const std::vector<std::string>& configuration_files() const { return files_; }

    // The key to use: the saved key, else the external one. When the credential store cannot
    // be read, the external key (with the fallback warning), else the store's sentence.
    [[nodiscard]] KeyResult<std::optional<SecretBytes>> read() const;
    // Whether read() yields a key; failures count as no key.
    bool has_key() const;
    [[nodiscard]] KeyResult<ApiKeyStatus> status() const;
    // The saved key trimmed; a blank saved value counts as none.
    [[nodiscard]] KeyResult<std::optional<SecretBytes>> read_saved() const;
    // The first key of the configuration files in order, then of the environment variables.
    std::optional<ExternalKey> read_external() const;
    // Saves the trimmed key; a blank one fails with kEnterApiKeyMessage.
    [[nodiscard]] KeyResult<void> save(std::string_view key) const;
    // Removes the saved key; nothing saved is no failure.
    [[nodiscard]] KeyResult<void> clear() const;

  private:
    std::string provider_id_;
    std::vector<std::string> variables_;
    std::vector<std::string> files_;
    ApiKeySources sources_;
};

ApiKeyStore api_key_store_new(std::string provider_id,
                              std::vector<std::string> environment_variables,
                              std::vector<std::string> configuration_files, ApiKeySources sources);

// The store of one of the four API-key providers (openrouter, zai, kimi, minimax), with its
// variables and files; nothing for another id.
std::optional<ApiKeyStore> api_key_store_for_provider(std::string_view provider_id,
                                                      ApiKeySources sources);

// The variable's value when it is set, valid UTF-8 and not blank; untrimmed.
std::optional<SecretBytes> api_key_env_lookup(const platform::Environment& environment,
                                              std::string_view name);
// The file's bytes; a leading "~/" or "~\" is the home folder (HOME, else USERPROFILE, else
// "~"). Missing, unreadable, not a regular file or larger than kMaxKeyFileBytes: nothing.
std::optional<SecretBytes> api_key_config_file_read(const platform::Environment& environment,
                                                    std::string_view path);

// The WARN line under "auth:{provider}" when the credential store could not be read and an
// external key is used instead.
void api_key_store_warn_fallback(std::string_view provider_id, std::string_view error);

// The provider wrappers: the store's failures become the provider's own errors.
[[nodiscard]] std::expected<void, ZaiError> api_key_store_save_zai(const ApiKeyStore& store,
                                                                   std::string_view key);
[[nodiscard]] std::expected<void, ZaiError> api_key_store_clear_zai(const ApiKeyStore& store);
[[nodiscard]] std::expected<void, KimiError> api_key_store_save_kimi(const ApiKeyStore& store,
                                                                     std::string_view key);
[[nodiscard]] std::expected<void, KimiError> api_key_store_clear_kimi(const ApiKeyStore& store);
[[nodiscard]] std::expected<void, MiniMaxError> api_key_store_save_minimax(const ApiKeyStore& store,
                                                                           std::string_view key);
[[nodiscard]] std::expected<void, MiniMaxError> api_key_store_clear_minimax(
    const ApiKeyStore& store);

}  // namespace tallyfern::settings
