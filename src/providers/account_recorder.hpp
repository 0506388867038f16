#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tallyfern::providers {

// Where the refresh service records that a provider id belongs to an account identity after a
// successful refresh. The settings service implements it; the error is its failure text.
class AccountRecorder {
  public:
    virtual ~AccountRecorder() = default;
    [[nodiscard]] virtual std::expected<void, std::string> record_account_identity(
        std::string_view family, std::string_view provider_id, std::string_view identity) = 0;
};

}  // namespace tallyfern::providers
