#include "model/grok_auth_entry.hpp"

namespace tallyfern {

json::Result<GrokAuthEntry> read_grok_auth_entry(const nlohmann::json& value) {
    return json::read_parsed<GrokAuthEntry>(value);
}

}  // namespace tallyfern
