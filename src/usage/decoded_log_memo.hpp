#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "usage/file_fingerprint.hpp"

namespace tallyfern::usage {

// The events of cache rows that this process has already decoded or stored, so that a file
// unchanged since the last pass is neither looked up nor decoded again. One entry per (source
// id, path), valid for exactly the fingerprint and schema version of its row; the events are
// shared and never changed. An entry is only ever a copy of its row: it is dropped whenever the
// row may change or go (store, delete, prune) and set again only from what the row holds.
//
// Passes: a pass over a source's files takes a number from begin_pass, and each entry that the
// pass recalls or remembers is marked with it; `marked` tells how many entries carry the mark
// of the source's latest pass. (A pass that a later one has overtaken gets no count.)
class DecodedLogMemo {
  public:
    std::uint64_t begin_pass(std::string_view source_id);
    std::optional<std::size_t> marked(std::string_view source_id, std::uint64_t pass) const;

    // The events kept for the file, or null when none are kept under this fingerprint, schema
    // version and event type. A hit is marked with `pass` (0: no pass).
    std::shared_ptr<const void> recall(std::string_view source_id,
                                       const std::filesystem::path& path,
                                       const FileFingerprint& fingerprint,
                                       std::uint8_t schema_version, std::type_index type,
                                       std::uint64_t pass);
    void remember(std::string_view source_id, const std::filesystem::path& path,
                  const FileFingerprint& fingerprint, std::uint8_t schema_version,
                  std::type_index type, std::shared_ptr<const void> events, std::uint64_t pass);
    // Drops the entry of the path (its exact text).
    void forget(std::string_view source_id, std::string_view path);

  private:
    struct Entry {
        FileFingerprint fingerprint;
        std::uint8_t schema_version = 0;
        std::type_index type = typeid(void);
        std::shared_ptr<const void> events;
        std::uint64_t pass = 0;
    };
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>()(text);
        }
    };
    static constexpr std::uint32_t kNone = UINT32_MAX;
    struct Slot {
        std::string path;
        Entry entry;
        std::uint32_t next = kNone;  // the slot looked up after this one last time
        bool used = false;
    };
    // A source's entries in slots that stay where they are, found by path, or without hashing
    // when files come in the order of the last pass: each slot links to the one looked up after
    // it, and the lookup after slot `cursor` tries that link first.
    struct Source {
        std::deque<Slot> cells;  // the slots; they never move
        std::vector<std::uint32_t> free;
        std::unordered_map<std::string_view, std::uint32_t, TextHash, std::equal_to<>> index;
        std::uint32_t cursor = kNone;
        std::uint64_t pass = 0;  // the latest pass
        std::size_t marked = 0;  // entries marked by it
    };

    Source& source(std::string_view source_id);
    static Slot* find(Source& source, std::string_view path);
    static void erase(Source& source, std::uint32_t slot);
    static void mark(Source& source, Entry& entry, std::uint64_t pass);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, Source, TextHash, std::equal_to<>> sources_;
    std::uint64_t next_pass_ = 1;
};

}  // namespace tallyfern::usage
