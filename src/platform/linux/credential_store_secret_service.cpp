// The object-path search is part of libsecret's API marked unstable; it avoids building a proxy
// object per item, which a yes-or-no question does not need.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include "platform/credential_store_secret_service.hpp"
#include "platform/thread_rules.hpp"

namespace tallyfern::platform {
namespace {

// Items are matched by their attributes alone, whichever schema name their writer used.
const SecretSchema kSchema = {"org.freedesktop.Secret.Generic",
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {
                                  {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                              },
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

// Attribute values go to the bus as NUL-terminated UTF-8.
bool usable_attribute(std::string_view value) {
    return value.find('\0') == std::string_view::npos &&
           g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr);
}

constexpr std::string_view kUnusableAttribute =
    "the service or account name is not UTF-8 text without NUL bytes";

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error != nullptr) {
            g_error_free(error);
        }
    }
    // The service's message, or a note that it failed without one.
    std::string_view cause() const {
        return error != nullptr && error->message != nullptr
                   ? std::string_view(error->message)
                   : std::string_view("the Secret Service refused without giving a reason");
    }
};

}  // namespace

std::expected<void, std::string> SecretServiceCredentialStore::store(
    std::string_view service, std::string_view account, const SecretBytes& secret) const {
    expect_not_main_thread("the keyring write");
    if (!usable_attribute(service) || !usable_attribute(account)) {
        report_failure("write", kUnusableAttribute);
        return std::unexpected(std::string(kCredentialWriteFailed));
    }
    const std::string service_text(service);
    const std::string account_text(account);
    const std::string label = credential_comment(account);
    // libsecret copies the bytes into its own wiped, non-swappable memory.
    SecretValue* value =
        secret_value_new(secret.view().data(), static_cast<gssize>(secret.size()), "text/plain");
    ErrorHolder holder;
    const gboolean stored = secret_password_store_binary_sync(
        &kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &holder.error,
        "service", service_text.c_str(), "username", account_text.c_str(), nullptr);
    secret_value_unref(value);
    if (!stored || holder.error != nullptr) {
        report_failure("write", holder.cause());
        return std::unexpected(std::string(kCredentialWriteFailed));
    }
    return {};
}

std::expected<std::optional<SecretBytes>, std::string> SecretServiceCredentialStore::read(
    std::string_view service, std::string_view account) const {
    expect_not_main_thread("the keyring read");
    if (!usable_attribute(service) || !usable_attribute(account)) {
        report_failure("read", kUnusableAttribute);
        return std::unexpected(std::string(kCredentialReadFailed));
    }
    const std::string service_text(service);
    const std::string account_text(account);
    ErrorHolder holder;
    SecretValue* value = secret_password_lookup_binary_sync(
        &kSchema, nullptr, &holder.error, "service", service_text.c_str(), "username",
        account_text.c_str(), nullptr);
    if (holder.error != nullptr) {
        if (value != nullptr) {
            secret_value_unref(value);
        }
        report_failure("read", holder.cause());
        return std::unexpected(std::string(kCredentialReadFailed));
    }
    if (value == nullptr) {
        return std::optional<SecretBytes>();
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    SecretBytes copy(std::string_view(bytes, length));
    secret_value_unref(value);
    return std::optional<SecretBytes>(std::move(copy));
}

std::expected<void, std::string> SecretServiceCredentialStore::remove(
    std::string_view service, std::string_view account) const {
    expect_not_main_thread("the keyring removal");
    if (!usable_attribute(service) || !usable_attribute(account)) {
        report_failure("remove", kUnusableAttribute);
        return std::unexpected(std::string(kCredentialDeleteFailed));
    }
    const std::string service_text(service);
    const std::string account_text(account);
    ErrorHolder holder;
    // FALSE without an error means nothing matched, which counts as removed.
    secret_password_clear_sync(&kSchema, nullptr, &holder.error, "service", service_text.c_str(),
                               "username", account_text.c_str(), nullptr);
    if (holder.error != nullptr) {
        report_failure("remove", holder.cause());
        return std::unexpected(std::string(kCredentialDeleteFailed));
    }
    return {};
}

CredentialMatch SecretServiceCredentialStore::any_matching(std::string_view service) const {
    expect_not_main_thread("the keyring search");
    if (!usable_attribute(service)) {
        report_failure("search", kUnusableAttribute);
        return CredentialMatch::Error;
    }
    const std::string service_text(service);
    ErrorHolder holder;
    SecretService* secret_service =
        secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &holder.error);
    if (secret_service == nullptr || holder.error != nullptr) {
        if (secret_service != nullptr) {
            g_object_unref(secret_service);
        }
        report_failure("search", holder.cause());
        return CredentialMatch::Error;
    }
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"),
                        const_cast<char*>(service_text.c_str()));
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    // Locked items count too: the question is only whether any exists.
    const gboolean searched = secret_service_search_for_dbus_paths_sync(
        secret_service, &kSchema, attributes, nullptr, &unlocked, &locked, &holder.error);
    const bool found = (unlocked != nullptr && unlocked[0] != nullptr) ||
                       (locked != nullptr && locked[0] != nullptr);
    g_strfreev(unlocked);
    g_strfreev(locked);
    g_hash_table_unref(attributes);
    g_object_unref(secret_service);
    if (!searched || holder.error != nullptr) {
        report_failure("search", holder.cause());
        return CredentialMatch::Error;
    }
    return found ? CredentialMatch::Match : CredentialMatch::None;
}

std::unique_ptr<CredentialStore> system_credential_store() {
    return std::make_unique<SecretServiceCredentialStore>();
}

}  // namespace tallyfern::platform
