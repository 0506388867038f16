#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "usage/file_fingerprint.hpp"

namespace tallyfern::usage {

// The events of cache rows that this process has already decoded or stored, so that a file
// unchanged since the last pass is neither looked up nor decoded again. One entry per (source
// id, path), valid for exactly the fingerprint and schema version of its row; the events are
// shared and never changed. An entry is only ever a copy of its row: it is dropped whenever the
// row may change or go (store, delete, prune) and set again only from what the row holds.
class DecodedLogMemo {
  public:
    // The events kept for the file, or null when none are kept under this fingerprint, schema
    // version and event type.
    std::shared_ptr<const void> recall(std::string_view source_id,
                                       const std::filesystem::path& path,
                                       const FileFingerprint& fingerprint,
                                       std::uint8_t schema_version, std::type_index type) const;
    void remember(std::string_view source_id, const std::filesystem::path& path,
                  const FileFingerprint& fingerprint, std::uint8_t schema_version,
                  std::type_index type, std::shared_ptr<const void> events);
    void forget(std::string_view source_id, const std::filesystem::path& path);
    // Drops every entry of the source whose path is not exactly one of `current`.
    void keep_only(std::string_view source_id, std::span<const std::filesystem::path> current);

  private:
    struct Entry {
        FileFingerprint fingerprint;
        std::uint8_t schema_version = 0;
        std::type_index type = typeid(void);
        std::shared_ptr<const void> events;
    };
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>()(text);
        }
    };
    using Paths = std::unordered_map<std::string, Entry, TextHash, std::equal_to<>>;

    mutable std::mutex mutex_;
    std::unordered_map<std::string, Paths, TextHash, std::equal_to<>> sources_;
};

}  // namespace tallyfern::usage
