#include "settings/api_key_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "log/log.hpp"
#include "log/redaction.hpp"
#include "model/text.hpp"
#include "model/utf8.hpp"
#include "platform/unique_fd.hpp"
#include "settings/key_text.hpp"

namespace tallyfern::settings {
namespace {

constexpr std::string_view kKeyringTarget = "keyring";
constexpr std::string_view kWriteFailedLine = "system credential store write failed";
constexpr std::string_view kDeleteFailedLine = "system credential store delete failed";

std::string auth_target(std::string_view provider_id) {
    return fmt::format("auth:{}", provider_id);
}

std::filesystem::path resolve_config_path(const platform::Environment& environment,
                                          std::string_view path) {
    if (path.size() >= 2 && path[0] == '~' && (path[1] == '/' || path[1] == '\\')) {
        std::optional<std::string> home = environment.get("HOME");
        if (!home) {
            home = environment.get("USERPROFILE");
        }
        return std::filesystem::path(home.value_or("~")) / std::string(path.substr(2));
    }
    return std::filesystem::path(std::string(path));
}

// A candidate from one configuration file's bytes.
std::optional<SecretBytes> key_from_file_bytes(std::string_view bytes) {
    if (!utf8::is_valid(bytes)) {
        return std::nullopt;
    }
    const std::string_view trimmed = trim_unicode(bytes);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    if (!trimmed.starts_with('{')) {
        return SecretBytes(trimmed);
    }
    KeyDocumentResult found = find_key_member(trimmed, {"apiKey", "api_key", "key"});
    if (found.kind != KeyDocument::Key) {
        return std::nullopt;
    }
    return trimmed_secret(found.text.view());
}

template <class Error>
std::expected<void, Error> save_with(const ApiKeyStore& store, std::string_view key, Error missing,
                                     Error storage_error) {
    if (is_blank(key)) {
        return std::unexpected(missing);
    }
    if (!store.save(key)) {
        log::log_warn(auth_target(store.provider_id()), "{}", kWriteFailedLine);
        return std::unexpected(storage_error);
    }
    return {};
}

template <class Error>
std::expected<void, Error> clear_with(const ApiKeyStore& store, Error storage_error) {
    if (!store.clear()) {
        log::log_warn(auth_target(store.provider_id()), "{}", kDeleteFailedLine);
        return std::unexpected(storage_error);
    }
    return {};
}

}  // namespace

std::shared_ptr<const platform::CredentialStore> logged_credential_store(
    std::unique_ptr<platform::CredentialStore> store) {
    struct Repeats {
        std::mutex mutex;
        std::string last_lookup;
    };
    auto repeats = std::make_shared<Repeats>();
    store->set_failure_observer([repeats](std::string_view operation, std::string_view cause) {
        const std::string line = fmt::format("system credential store {} failed: {}", operation,
                                             log::log_redact_secrets(cause));
        if (operation == "read" || operation == "search") {
            std::lock_guard lock(repeats->mutex);
            if (repeats->last_lookup == line) {
                return;
            }
            repeats->last_lookup = line;
        }
        log::log_warn(kKeyringTarget, "{}", line);
    });
    return std::shared_ptr<const platform::CredentialStore>(std::move(store));
}

ApiKeySources api_key_system_sources() {
    return ApiKeySources{logged_credential_store(platform::system_credential_store()),
                         std::make_shared<const platform::ProcessEnvironment>()};
}

ApiKeyStore::ApiKeyStore(std::string provider_id, std::vector<std::string> environment_variables,
                         std::vector<std::string> configuration_files, ApiKeySources sources)
    : provider_id_(std::move(provider_id)),
      variables_(std::move(environment_variables)),
      files_(std::move(configuration_files)),
      sources_(std::move(sources)) {}

std::optional<ExternalKey> ApiKeyStore::read_external() const {
    for (const std::string& file : files_) {
        const std::optional<SecretBytes> bytes =
            api_key_config_file_read(*sources_.environment, file);
        if (!bytes) {
            continue;
        }
        if (std::optional<SecretBytes> key = key_from_file_bytes(bytes->view())) {
            return ExternalKey{std::move(*key), ApiKeyStatus::FromConfig};
        }
    }
    for (const std::string& variable : variables_) {
        const std::optional<SecretBytes> value =
            api_key_env_lookup(*sources_.environment, variable);
        if (!value) {
            continue;
        }
        if (std::optional<SecretBytes> key = trimmed_secret(value->view())) {
            return ExternalKey{std::move(*key), ApiKeyStatus::FromEnvironment};
        }
    }
    return std::nullopt;
}

KeyResult<std::optional<SecretBytes>> ApiKeyStore::read_saved() const {
    auto stored = sources_.credentials->read(kApiKeyService, provider_id_);
    if (!stored) {
        return std::unexpected(std::move(stored.error()));
    }
    if (!*stored) {
        return std::optional<SecretBytes>();
    }
    const SecretBytes& raw = **stored;
    if (!utf8::is_valid(raw.view())) {
        return std::unexpected(std::string(kUnsupportedKeyEncodingMessage));
    }
    return trimmed_secret(raw.view());
}

KeyResult<std::optional<SecretBytes>> ApiKeyStore::read() const {
    auto saved = read_saved();
    if (saved) {
        if (*saved) {
            return saved;
        }
        std::optional<ExternalKey> external = read_external();
        if (!external) {
            return std::optional<SecretBytes>();
        }
        return std::optional<SecretBytes>(std::move(external->key));
    }
    std::optional<ExternalKey> external = read_external();
    if (!external) {
        return std::unexpected(std::move(saved.error()));
    }
    api_key_store_warn_fallback(provider_id_, saved.error());
    return std::optional<SecretBytes>(std::move(external->key));
}

bool ApiKeyStore::has_key() const {
    const auto key = read();
    return key && key->has_value();
}

KeyResult<ApiKeyStatus> ApiKeyStore::status() const {
    std::optional<ApiKeyStatus> external_source;
    if (std::optional<ExternalKey> external = read_external()) {
        external_source = external->source;
    }  // the key itself is wiped here
    const auto saved = read_saved();
    if (!saved) {
        if (!external_source) {
            return std::unexpected(saved.error());
        }
        api_key_store_warn_fallback(provider_id_, saved.error());
        return *external_source;
    }
    if (!saved->has_value()) {
        return external_source.value_or(ApiKeyStatus::NotSet);
    }
    return external_source ? ApiKeyStatus::OverrideActive : ApiKeyStatus::Saved;
}

KeyResult<void> ApiKeyStore::save(std::string_view key) const {
    const std::string_view trimmed = trim_unicode(key);
    if (trimmed.empty()) {
        return std::unexpected(std::string(kEnterApiKeyMessage));
    }
    return sources_.credentials->write(kApiKeyService, provider_id_, trimmed);
}

KeyResult<void> ApiKeyStore::clear() const {
    return sources_.credentials->remove(kApiKeyService, provider_id_);
}

ApiKeyStore api_key_store_new(std::string provider_id,
                              std::vector<std::string> environment_variables,
                              std::vector<std::string> configuration_files, ApiKeySources sources) {
    return ApiKeyStore(std::move(provider_id), std::move(environment_variables),
                       std::move(configuration_files), std::move(sources));
}

std::optional<ApiKeyStore> api_key_store_for_provider(std::string_view provider_id,
                                                      ApiKeySources sources) {
    using List = std::vector<std::string>;
    if (provider_id == "openrouter") {
        return api_key_store_new("openrouter", List{"OPENROUTER_API_KEY", "OPENROUTER_KEY"},
                                 List{"~/.config/openrouter/key.json"}, std::move(sources));
    }
    if (provider_id == "zai") {
        return api_key_store_new("zai", List{"ZAI_API_KEY", "GLM_API_KEY"},
                                 List{"~/.config/tallyfern/zai.json", "~/.config/zai/key.json"},
                                 std::move(sources));
    }
    if (provider_id == "kimi") {
        return api_key_store_new("kimi", List{"KIMI_API_KEY"},
                                 List{"~/.config/tallyfern/kimi.json"}, std::move(sources));
    }
    if (provider_id == "minimax") {
        return api_key_store_new("minimax", List{"MINIMAX_API_KEY"},
                                 List{"~/.config/tallyfern/minimax.json"}, std::move(sources));
    }
    return std::nullopt;
}

std::optional<SecretBytes> api_key_env_lookup(const platform::Environment& environment,
                                              std::string_view name) {
    std::optional<std::string> value = environment.get(name);
    if (!value) {
        return std::nullopt;
    }
    WipeOnExit wipe(*value);
    if (!utf8::is_valid(*value) || is_blank(*value)) {
        return std::nullopt;
    }
    return SecretBytes(*value);
}

std::optional<SecretBytes> api_key_config_file_read(const platform::Environment& environment,
                                                    std::string_view path) {
    const std::filesystem::path resolved = resolve_config_path(environment, path);
    // Non-blocking, so that opening a named pipe cannot hang the caller.
    const platform::UniqueFd file(::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::uint64_t>(info.st_size) > kMaxKeyFileBytes) {
        return std::nullopt;
    }
    // One byte more than the file should hold, to notice a file that grew meanwhile.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(info.st_size) + 1);
    WipeOnExit wipe(buffer);
    std::size_t total = 0;
    while (total < buffer.size()) {
        const ssize_t got = ::read(file.get(), buffer.data() + total, buffer.size() - total);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        total += static_cast<std::size_t>(got);
    }
    if (total == buffer.size()) {
        return std::nullopt;  // larger than it was a moment ago
    }
    return SecretBytes(std::string_view(reinterpret_cast<const char*>(buffer.data()), total));
}

void api_key_store_warn_fallback(std::string_view provider_id, std::string_view error) {
    log::log_warn(auth_target(provider_id),
                  "system credential store unavailable; using external API key source ({})", error);
}

std::expected<void, ZaiError> api_key_store_save_zai(const ApiKeyStore& store,
                                                     std::string_view key) {
    return save_with(store, key, ZaiError(ZaiError::MissingKey), ZaiError(ZaiError::KeyStorage));
}
std::expected<void, ZaiError> api_key_store_clear_zai(const ApiKeyStore& store) {
    return clear_with(store, ZaiError(ZaiError::KeyStorage));
}
std::expected<void, KimiError> api_key_store_save_kimi(const ApiKeyStore& store,
                                                       std::string_view key) {
    return save_with(store, key, KimiError(KimiError::MissingKey),
                     KimiError(KimiError::KeyStorage));
}
std::expected<void, KimiError> api_key_store_clear_kimi(const ApiKeyStore& store) {
    return clear_with(store, KimiError(KimiError::KeyStorage));
}
std::expected<void, MiniMaxError> api_key_store_save_minimax(const ApiKeyStore& store,
                                                             std::string_view key) {
    return save_with(store, key, MiniMaxError(MiniMaxError::MissingKey),
                     MiniMaxError(MiniMaxError::KeyStorage));
}
std::expected<void, MiniMaxError> api_key_store_clear_minimax(const ApiKeyStore& store) {
    return clear_with(store, MiniMaxError(MiniMaxError::KeyStorage));
}

}  // namespace tallyfern::settings
