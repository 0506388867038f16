#pragma once

// Handling of key text that must leave no copy behind: trimming into wiped buffers, and a JSON
// reader for key files that decodes into buffers it wipes itself (a general JSON library keeps
// token copies of its own).

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/credential_store.hpp"

namespace tallyfern::settings {

using platform::SecretBytes;

void wipe_bytes(std::vector<unsigned char>& bytes);

// Wipes the buffer when the scope ends.
class WipeOnExit {
  public:
    explicit WipeOnExit(std::string& text) : text_(&text) {}
    explicit WipeOnExit(std::vector<unsigned char>& bytes) : bytes_(&bytes) {}
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    ~WipeOnExit();

  private:
    std::string* text_ = nullptr;
    std::vector<unsigned char>* bytes_ = nullptr;
};

// The text trimmed of Unicode white space at both ends, or nothing when that leaves it empty.
std::optional<SecretBytes> trimmed_secret(std::string_view text);

// What the key members of a JSON object document hold.
enum class KeyDocument {
    NotAnObject,  // not one JSON value, or a value that is not an object
    NoKey,        // an object without a string member among the names
    Key,          // the first name present with a string value gave a candidate
};

struct KeyDocumentResult {
    KeyDocument kind = KeyDocument::NotAnObject;
    // The candidate's text, decoded (untrimmed); set with kind Key.
    SecretBytes text;
};

// Parses `text` (valid UTF-8) as one JSON value and, when it is an object, looks for the names
// in order: the first present whose value is a string is taken, one with another kind of value
// is passed over. Of repeated members the last counts. Nesting deeper than 128 levels fails.
KeyDocumentResult find_key_member(std::string_view text,
                                  std::initializer_list<std::string_view> names);

}  // namespace tallyfern::settings
