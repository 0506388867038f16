#pragma once

#include "platform/credential_store.hpp"

namespace tallyfern::platform {

// The freedesktop Secret Service (libsecret) on the session bus. Entries carry the attributes
// `service` and `username`, the convention other command-line tools follow, so their entries
// are found too. Without a reachable Secret Service every operation fails; nothing is ever kept
// in plain text instead.
class SecretServiceCredentialStore final : public CredentialStore {
  public:
    [[nodiscard]] std::expected<std::optional<SecretBytes>, std::string> read(
        std::string_view service, std::string_view account) const override;
    [[nodiscard]] std::expected<void, std::string> remove(std::string_view service,
                                                          std::string_view account) const override;
    CredentialMatch any_matching(std::string_view service) const override;

  protected:
    [[nodiscard]] std::expected<void, std::string> store(std::string_view service,
                                                         std::string_view account,
                                                         const SecretBytes& secret) const override;
};

}  // namespace tallyfern::platform
