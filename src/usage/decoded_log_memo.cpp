#include "usage/decoded_log_memo.hpp"

namespace tallyfern::usage {

DecodedLogMemo::Source& DecodedLogMemo::source(std::string_view source_id) {
    auto found = sources_.find(source_id);
    if (found == sources_.end()) {
        found = sources_.emplace(std::string(source_id), Source()).first;
    }
    return found->second;
}

DecodedLogMemo::Slot* DecodedLogMemo::find(Source& source, std::string_view path) {
    if (source.cursor != kNone) {
        const std::uint32_t next = source.cells[source.cursor].next;
        if (next != kNone && source.cells[next].used && source.cells[next].path == path) {
            source.cursor = next;
            return &source.cells[next];
        }
    }
    const auto found = source.index.find(path);
    if (found == source.index.end()) {
        return nullptr;
    }
    if (source.cursor != kNone) {
        source.cells[source.cursor].next = found->second;
    }
    source.cursor = found->second;
    return &source.cells[found->second];
}

void DecodedLogMemo::erase(Source& source, std::uint32_t slot) {
    Slot& s = source.cells[slot];
    source.index.erase(std::string_view(s.path));
    if (source.pass != 0 && s.entry.pass == source.pass) {
        --source.marked;
    }
    s.used = false;
    s.entry = Entry();
    s.path.clear();
    source.free.push_back(slot);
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
    Slot* slot = find(s, path.native());
    if (slot == nullptr) {
        return nullptr;
    }
    Entry& e = slot->entry;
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
    Slot* slot = find(s, path.native());
    if (slot == nullptr) {
        std::uint32_t at = 0;
        if (!s.free.empty()) {
            at = s.free.back();
            s.free.pop_back();
        } else {
            at = static_cast<std::uint32_t>(s.cells.size());
            s.cells.emplace_back();
        }
        slot = &s.cells[at];
        slot->path = path.native();
        slot->used = true;
        slot->next = kNone;
        s.index.emplace(std::string_view(slot->path), at);
        if (s.cursor != kNone) {
            s.cells[s.cursor].next = at;
        }
        s.cursor = at;
    }
    // A replaced entry keeps its mark, so that it counts once.
    const std::uint64_t marked_by = slot->entry.pass;
    slot->entry = Entry{fingerprint, schema_version, type, std::move(events), marked_by};
    mark(s, slot->entry, pass);
}

void DecodedLogMemo::forget(std::string_view source_id, std::string_view path) {
    std::lock_guard lock(mutex_);
    const auto found = sources_.find(source_id);
    if (found == sources_.end()) {
        return;
    }
    Source& s = found->second;
    if (const auto entry = s.index.find(path); entry != s.index.end()) {
        erase(s, entry->second);
    }
}

}  // namespace tallyfern::usage
