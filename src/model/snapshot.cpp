#include "model/snapshot.hpp"

#include "model/json_write.hpp"

namespace tallyfern {

json::Result<ProviderSnapshot> read_provider_snapshot(std::string_view text) {
    return json::read_text<ProviderSnapshot>(text);
}

std::string write_provider_snapshot(const ProviderSnapshot& snapshot) {
    return json::write_text(snapshot);
}

}  // namespace tallyfern
