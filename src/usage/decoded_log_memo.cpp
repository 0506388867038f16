#include "usage/decoded_log_memo.hpp"

#include <unordered_set>

namespace tallyfern::usage {

std::shared_ptr<const void> DecodedLogMemo::recall(std::string_view source_id,
                                                   const std::filesystem::path& path,
                                                   const FileFingerprint& fingerprint,
                                                   std::uint8_t schema_version,
                                                   std::type_index type) const {
    std::lock_guard lock(mutex_);
    const auto source = sources_.find(source_id);
    if (source == sources_.end()) {
        return nullptr;
    }
    const auto entry = source->second.find(std::string_view(path.native()));
    if (entry == source->second.end()) {
        return nullptr;
    }
    const Entry& e = entry->second;
    if (e.fingerprint != fingerprint || e.schema_version != schema_version || e.type != type) {
        return nullptr;
    }
    return e.events;
}

void DecodedLogMemo::remember(std::string_view source_id, const std::filesystem::path& path,
                              const FileFingerprint& fingerprint, std::uint8_t schema_version,
                              std::type_index type, std::shared_ptr<const void> events) {
    std::lock_guard lock(mutex_);
    auto source = sources_.find(source_id);
    if (source == sources_.end()) {
        source = sources_.emplace(std::string(source_id), Paths()).first;
    }
    source->second.insert_or_assign(path.native(),
                                    Entry{fingerprint, schema_version, type, std::move(events)});
}

void DecodedLogMemo::forget(std::string_view source_id, const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    if (const auto source = sources_.find(source_id); source != sources_.end()) {
        if (const auto entry = source->second.find(std::string_view(path.native()));
            entry != source->second.end()) {
            source->second.erase(entry);
        }
    }
}

void DecodedLogMemo::keep_only(std::string_view source_id,
                               std::span<const std::filesystem::path> current) {
    std::unordered_set<std::string_view> keep;
    keep.reserve(current.size());
    for (const auto& path : current) {
        keep.insert(path.native());
    }
    std::lock_guard lock(mutex_);
    const auto source = sources_.find(source_id);
    if (source == sources_.end()) {
        return;
    }
    std::erase_if(source->second,
                  [&](const auto& entry) { return !keep.contains(std::string_view(entry.first)); });
}

}  // namespace tallyfern::usage
