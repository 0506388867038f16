#include "platform/credential_store.hpp"

#include "model/text.hpp"
#include "model/utf8.hpp"
#include "platform/base64.hpp"
#include "platform/secret_text.hpp"

#include <openssl/crypto.h>

#include <cstdint>
#include <limits>
#include <utility>

namespace tallyfern::platform {

// --- SecretBytes ------------------------------------------------------------------------------

SecretBytes::SecretBytes(std::string_view bytes) : bytes_(bytes.begin(), bytes.end()) {}

SecretBytes::~SecretBytes() {
    clear();
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
    other.bytes_.clear();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        clear();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

void SecretBytes::clear() {
    if (bytes_.capacity() > 0) {
        OPENSSL_cleanse(bytes_.data(), bytes_.capacity());
    }
    bytes_.clear();
}

// --- names ------------------------------------------------------------------------------------

std::string credential_target_name(std::string_view service, std::string_view account) {
    std::string target(service);
    target += ':';
    target.append(account);
    return target;
}

std::string credential_comment(std::string_view account) {
    std::string comment = "Tallyfern ";
    comment.append(account);
    comment += " API key";
    return comment;
}

// --- CredentialStore --------------------------------------------------------------------------

namespace {
constexpr std::string_view kNoBackend = "no credential store is available on this platform";
constexpr std::string_view kSetUnavailable = "the store is set to be unavailable";
}  // namespace

void CredentialStore::set_failure_observer(CredentialFailureObserver observer) {
    failure_observer_ = std::move(observer);
}

void CredentialStore::report_failure(std::string_view operation, std::string_view cause) const {
    if (failure_observer_) {
        failure_observer_(operation, cause);
    }
}

std::expected<void, std::string> CredentialStore::write(std::string_view service,
                                                        std::string_view account,
                                                        std::string_view secret) const {
    const SecretBytes copy(secret);
    if (copy.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(std::string(kCredentialTooLarge));
    }
    return store(service, account, copy);
}

std::expected<void, std::string> CredentialStore::store(std::string_view, std::string_view,
                                                        const SecretBytes&) const {
    report_failure("write", kNoBackend);
    return std::unexpected(std::string(kCredentialWriteFailed));
}

std::expected<std::optional<SecretBytes>, std::string> CredentialStore::read(
    std::string_view, std::string_view) const {
    report_failure("read", kNoBackend);
    return std::unexpected(std::string(kCredentialReadFailed));
}

std::expected<void, std::string> CredentialStore::remove(std::string_view, std::string_view) const {
    report_failure("remove", kNoBackend);
    return std::unexpected(std::string(kCredentialDeleteFailed));
}

CredentialMatch CredentialStore::any_matching(std::string_view) const {
    report_failure("search", kNoBackend);
    return CredentialMatch::Error;
}

// --- MemoryCredentialStore --------------------------------------------------------------------

void MemoryCredentialStore::set_unavailable(bool unavailable) {
    std::lock_guard lock(mutex_);
    unavailable_ = unavailable;
}

std::expected<void, std::string> MemoryCredentialStore::store(std::string_view service,
                                                              std::string_view account,
                                                              const SecretBytes& secret) const {
    std::lock_guard lock(mutex_);
    if (unavailable_) {
        report_failure("write", kSetUnavailable);
        return std::unexpected(std::string(kCredentialWriteFailed));
    }
    Entry entry{std::string(service), std::string(account), credential_comment(account),
                std::string(account), secret.clone()};
    entries_.insert_or_assign(credential_target_name(service, account), std::move(entry));
    return {};
}

std::expected<std::optional<SecretBytes>, std::string> MemoryCredentialStore::read(
    std::string_view service, std::string_view account) const {
    std::lock_guard lock(mutex_);
    if (unavailable_) {
        report_failure("read", kSetUnavailable);
        return std::unexpected(std::string(kCredentialReadFailed));
    }
    auto it = entries_.find(credential_target_name(service, account));
    if (it == entries_.end()) {
        return std::optional<SecretBytes>();
    }
    return std::optional<SecretBytes>(it->second.secret.clone());
}

std::expected<void, std::string> MemoryCredentialStore::remove(std::string_view service,
                                                               std::string_view account) const {
    std::lock_guard lock(mutex_);
    if (unavailable_) {
        report_failure("remove", kSetUnavailable);
        return std::unexpected(std::string(kCredentialDeleteFailed));
    }
    entries_.erase(credential_target_name(service, account));
    return {};
}

CredentialMatch MemoryCredentialStore::any_matching(std::string_view service) const {
    std::lock_guard lock(mutex_);
    if (unavailable_) {
        report_failure("search", kSetUnavailable);
        return CredentialMatch::Error;
    }
    const std::string prefix = std::string(service) + ':';
    auto it = entries_.lower_bound(prefix);
    return it != entries_.end() && std::string_view(it->first).starts_with(prefix)
               ? CredentialMatch::Match
               : CredentialMatch::None;
}

std::optional<MemoryCredentialStore::Entry> MemoryCredentialStore::entry(
    std::string_view target_name) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(target_name);
    if (it == entries_.end()) {
        return std::nullopt;
    }
    const Entry& e = it->second;
    return Entry{e.service, e.account, e.comment, e.user_name, e.secret.clone()};
}

std::size_t MemoryCredentialStore::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// --- go-keyring values ------------------------------------------------------------------------

std::optional<SecretBytes> decode_go_keyring_value(std::string_view bytes) {
    static constexpr std::string_view kPrefix = "go-keyring-base64:";
    if (!utf8::is_valid(bytes)) {
        return std::nullopt;
    }
    const std::string_view trimmed = trim_unicode(bytes);
    if (trimmed.size() < kPrefix.size() || !trimmed.starts_with(kPrefix)) {
        return std::nullopt;
    }
    auto decoded = decode_base64(trimmed.substr(kPrefix.size()), Base64Form::Padded);
    if (!decoded) {
        return std::nullopt;
    }
    std::optional<SecretBytes> secret;
    if (utf8::is_valid(*decoded)) {
        secret.emplace(*decoded);
    }
    wipe_text(*decoded);
    return secret;
}

}  // namespace tallyfern::platform
