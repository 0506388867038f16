#include "usage/decoded_log_memo.hpp"

namespace tallyfern::usage {

DecodedLogMemo::Source& DecodedLogMemo::source(std::string_view source_id) {
    auto found = sources_.find(source_id);
    if (found == sources_.end()) {
        found = sources_.emplace(std::string(source_id), Source()).first;
    }
    return found->second;
}

void DecodedLogMemo::mark(Source& source, Entry& entry, std::uint64_t pass) {
    if (pass != 0 && pass == source.pass && entry.pass != pass) {
        entry.pass = pass;
        ++source.marked;
    }
}

std::uint64_t DecodedLogMemo::begin_pass(std::string_view source_id) {
    std::lock_guard lock(mutex_);
    Source& s = source(source_id);
    s.pass = next_pass_++;
    s.marked = 0;
    return s.pass;
}

std::optional<std::size_t> DecodedLogMemo::marked(std::string_view source_id,
                                                  std::uint64_t pass) const {
    std::lock_guard lock(mutex_);
    const auto found = sources_.find(source_id);
    if (found == sources_.end() || pass == 0 || found->second.pass != pass) {
        return std::nullopt;
    }
    return found->second.marked;
}

std::shared_ptr<const void> DecodedLogMemo::recall(std::string_view source_id,
                                                   const std::filesystem::path& path,
                                                   const FileFingerprint& fingerprint,
                                                   std::uint8_t schema_version,
                                                   std::type_index type, std::uint64_t pass) {
    std::lock_guard lock(mutex_);
    const auto found = sources_.find(source_id);
    if (found == sources_.end()) {
        return nullptr;
    }
    Source& s = found->second;
    const auto entry = s.entries.find(std::string_view(path.native()));
    if (entry == s.entries.end()) {
        return nullptr;
    }
    Entry& e = entry->second;
    if (e.fingerprint != fingerprint || e.schema_version != schema_version || e.type != type) {
        return nullptr;
    }
    mark(s, e, pass);
    return e.events;
}

void DecodedLogMemo::remember(std::string_view source_id, const std::filesystem::path& path,
                              const FileFingerprint& fingerprint, std::uint8_t schema_version,
                              std::type_index type, std::shared_ptr<const void> events,
                              std::uint64_t pass) {
    std::lock_guard lock(mutex_);
    Source& s = source(source_id);
    auto [entry, added] = s.entries.try_emplace(path.native());
    Entry& e = entry->second;
    const std::uint64_t marked_by = added ? 0 : e.pass;
    e = Entry{fingerprint, schema_version, type, std::move(events), marked_by};
    mark(s, e, pass);
}

void DecodedLogMemo::forget(std::string_view source_id, std::string_view path) {
    std::lock_guard lock(mutex_);
    const auto found = sources_.find(source_id);
    if (found == sources_.end()) {
        return;
    }
    Source& s = found->second;
    if (const auto entry = s.entries.find(path); entry != s.entries.end()) {
        if (s.pass != 0 && entry->second.pass == s.pass) {
            --s.marked;
        }
        s.entries.erase(entry);
    }
}

}  // namespace tallyfern::usage
