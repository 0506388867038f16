#include "model/payload_account.hpp"

namespace tallyfern {

std::string serialize_stored_claude_account_payload(const StoredClaudeAccountPayload& payload) {
    return json::write_text(payload);
}

json::Result<StoredClaudeAccountPayload> deserialize_stored_claude_account_payload(
    std::string_view text) {
    return json::read_text<StoredClaudeAccountPayload>(text);
}

std::optional<std::string> stored_claude_account_label(std::string_view text) {
    auto payload = deserialize_stored_claude_account_payload(text);
    if (!payload) {
        return std::nullopt;
    }
    return std::move(payload->label);
}

}  // namespace tallyfern
