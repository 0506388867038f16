#pragma once

// The payload stored with each extra Claude account's account record.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "model/json_read.hpp"
#include "model/json_write.hpp"

namespace tallyfern {

struct StoredClaudeAccountPayload {
    std::optional<std::string> label;

    friend bool operator==(const StoredClaudeAccountPayload&,
                           const StoredClaudeAccountPayload&) = default;
};

// {"label":"..."} with a label, {} without one.
std::string serialize_stored_claude_account_payload(const StoredClaudeAccountPayload& payload);
[[nodiscard]] json::Result<StoredClaudeAccountPayload> deserialize_stored_claude_account_payload(
    std::string_view text);
// The label of a stored payload; none when the text does not read as the payload.
std::optional<std::string> stored_claude_account_label(std::string_view text);

}  // namespace tallyfern

namespace tallyfern::json {

template <>
struct RecordTraits<StoredClaudeAccountPayload> {
    static constexpr std::string_view name = "StoredClaudeAccountPayload";
    static constexpr auto fields = std::tuple{
        defaulted("label", &StoredClaudeAccountPayload::label).omit_if_absent(),
    };
};

}  // namespace tallyfern::json
