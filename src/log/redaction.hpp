#pragma once

#include <string>
#include <string_view>

namespace tallyfern::log {

// Masks tokens, keys, passwords, account ids and local paths in a log message: in key=value,
// "key": "value" and key: value forms, after authorization schemes, and by the prefixes of
// common key and token formats. The steps repeat until a pass finds nothing, so the result
// redacts to itself. Text that is not valid UTF-8 has its bad bytes replaced by U+FFFD first.
std::string log_redact_secrets(std::string_view text);

// A secret of 13 or more characters becomes its first four characters, "..." and its last four;
// a shorter one becomes "[REDACTED]". Characters are Unicode scalar values. A text already in
// the masked form (four characters, "..." and four characters) is kept.
std::string log_mask_secret(std::string_view text);

// Replaces the user name and password of every http(s) URL with "[REDACTED]".
std::string log_redact_url_credentials(std::string_view text);

// Masks the value of one query pair ("key=value") whose key names a secret.
std::string log_redact_query_params(std::string_view pair);

// Prepares a URL for logging: credentials in the authority and sensitive query values masked;
// the fragment is left alone.
std::string log_redact_url(std::string_view url);

}  // namespace tallyfern::log
