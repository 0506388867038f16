#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyfern::platform {

// The bytes of a secret (a key, token or credential value). The buffer is overwritten with
// zeros before its memory is released; copies are made only on purpose (clone).
class SecretBytes {
  public:
    SecretBytes() = default;
    explicit SecretBytes(std::string_view bytes);
    ~SecretBytes();
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    SecretBytes clone() const { return SecretBytes(view()); }
    std::string_view view() const {
        return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
    }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    // Wipes and empties the buffer now.
    void clear();

  private:
    std::vector<unsigned char> bytes_;
};

// Failure sentences of the credential store, naming the platform's store.
#ifdef _WIN32
inline constexpr std::string_view kCredentialTooLarge =
    "The API key is too large for Windows Credential Manager.";
inline constexpr std::string_view kCredentialWriteFailed =
    "Windows Credential Manager could not be updated.";
inline constexpr std::string_view kCredentialReadFailed =
    "Windows Credential Manager could not be read.";
inline constexpr std::string_view kCredentialDeleteFailed =
    "Windows Credential Manager item could not be removed.";
#else
inline constexpr std::string_view kCredentialTooLarge =
    "The API key is too large for the system keyring.";
inline constexpr std::string_view kCredentialWriteFailed =
    "The system keyring could not be updated.";
inline constexpr std::string_view kCredentialReadFailed = "The system keyring could not be read.";
inline constexpr std::string_view kCredentialDeleteFailed =
    "The system keyring item could not be removed.";
#endif

// The answer of CredentialStore::any_matching.
enum class CredentialMatch { Match, None, Error };

// "service:account", the name an entry is known by.
std::string credential_target_name(std::string_view service, std::string_view account);
// "Tallyfern {account} API key", the comment every entry the program writes carries.
std::string credential_comment(std::string_view account);

// Told the cause of each failed operation ("write", "read", "remove" or "search"), as the
// platform's service gave it, beside the failure sentence the caller gets. A cause never holds
// the secret; it may name the service and the account.
using CredentialFailureObserver =
    std::function<void(std::string_view operation, std::string_view cause)>;

// The system's credential manager: entries addressed by a service and an account name. Each
// operation is one short blocking call, safe from any thread. This base class reaches no store
// and fails every operation (a platform without a backend).
class CredentialStore {
  public:
    virtual ~CredentialStore() = default;

    // Set before the store is shared between threads; called on the failing operation's thread.
    void set_failure_observer(CredentialFailureObserver observer);

    // Writes (or replaces) the entry. The secret is copied into a buffer that is wiped after use.
    [[nodiscard]] std::expected<void, std::string> write(std::string_view service,
                                                         std::string_view account,
                                                         std::string_view secret) const;
    // The stored bytes; nothing when there is no such entry.
    [[nodiscard]] virtual std::expected<std::optional<SecretBytes>, std::string> read(
        std::string_view service, std::string_view account) const;
    // Removes the entry; a missing entry counts as success.
    [[nodiscard]] virtual std::expected<void, std::string> remove(std::string_view service,
                                                                  std::string_view account) const;
    // Whether any entry of the service exists.
    virtual CredentialMatch any_matching(std::string_view service) const;

  protected:
    // Stores the checked secret; returns a failure sentence on error.
    [[nodiscard]] virtual std::expected<void, std::string> store(std::string_view service,
                                                                 std::string_view account,
                                                                 const SecretBytes& secret) const;
    // Passes a failure's cause to the observer, when one is set.
    void report_failure(std::string_view operation, std::string_view cause) const;

  private:
    CredentialFailureObserver failure_observer_;
};

// A store kept in memory, for tests. Can be told to fail like an unreachable system store.
class MemoryCredentialStore final : public CredentialStore {
  public:
    struct Entry {
        std::string service;
        std::string account;
        std::string comment;
        std::string user_name;
        SecretBytes secret;
    };

    [[nodiscard]] std::expected<std::optional<SecretBytes>, std::string> read(
        std::string_view service, std::string_view account) const override;
    [[nodiscard]] std::expected<void, std::string> remove(std::string_view service,
                                                          std::string_view account) const override;
    CredentialMatch any_matching(std::string_view service) const override;

    // Every operation fails with its sentence while set.
    void set_unavailable(bool unavailable);
    // The comment, user name and a copy of the secret of the entry with this target name.
    std::optional<Entry> entry(std::string_view target_name) const;
    std::size_t size() const;

  protected:
    [[nodiscard]] std::expected<void, std::string> store(std::string_view service,
                                                         std::string_view account,
                                                         const SecretBytes& secret) const override;

  private:
    mutable std::mutex mutex_;
    mutable std::map<std::string, Entry, std::less<>> entries_;
    bool unavailable_ = false;
};

// The credential store of this platform (the Secret Service on Linux).
std::unique_ptr<CredentialStore> system_credential_store();

// The value of a go-keyring entry: "go-keyring-base64:" and standard Base64 (padding required,
// no stray bits), with white space around it allowed; nothing for any other bytes, or when the
// bytes or the decoded value are not valid UTF-8. The decoded text is a secret, hence its type.
std::optional<SecretBytes> decode_go_keyring_value(std::string_view bytes);

}  // namespace tallyfern::platform
