#pragma once

#include <string>
#include <string_view>

namespace tallyfern::log {

// Masks tokens, keys, passwords, account ids and local paths in a log message: in key=value,
// "key": "value" and key: value forms, after authorization schemes, and by the prefixes of
// common key and token formats. Each step sees what the ones before it left, so a value masked
// by one is masked whole by a later one that matches it too. Nothing that the basic rules
// (JSON web tokens, key prefixes, plain schemes, key=value, account=, paths) would hide is ever
// shown. The passes repeat until one changes nothing, so the result redacts to itself (a value
// in the masked form that a message brings with it is kept). Text that is not valid UTF-8 has
// its bad bytes replaced by U+FFFD first.
std::string log_redact_secrets(std::string_view text);

// A secret of 13 or more characters becomes its first four characters, "..." and its last four;
// a shorter one, including none, becomes "[REDACTED]". Characters are Unicode scalar values.
std::string log_mask_secret(std::string_view text);

// Replaces the user name and password of every http(s) URL with "[REDACTED]".
std::string log_redact_url_credentials(std::string_view text);

// Masks the value of one query pair ("key=value") whose key names a secret.
std::string log_redact_query_params(std::string_view pair);

// Prepares a URL for logging: credentials in the authority and sensitive query values masked;
// the fragment is left alone.
std::string log_redact_url(std::string_view url);

}  // namespace tallyfern::log
