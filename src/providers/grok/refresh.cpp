#include "providers/grok/refresh.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <system_error>

#include "log/log.hpp"
#include "model/text.hpp"
#include "platform/known_folders.hpp"
#include "platform/secret_text.hpp"
#include "providers/credential_file.hpp"

namespace tallyfern::providers::grok {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAuthTarget = "auth:grok";

// The trimmed text when it is not blank.
std::optional<std::string> non_blank(const std::optional<std::string>& text) {
    if (!text || is_blank(*text)) {
        return std::nullopt;
    }
    return std::string(trim_unicode(*text));
}

enum class PathKind { Missing, Regular, Other, Unreadable };

// What the name is, without following a link.
PathKind path_kind(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? PathKind::Missing : PathKind::Unreadable;
    }
    return S_ISREG(info.st_mode) ? PathKind::Regular : PathKind::Other;
}

// ".tmp" and six letters and digits from the system's random source.
std::optional<std::string> temporary_name() {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) {
        return std::nullopt;
    }
    std::string name = ".tmp";
    for (const unsigned char b : bytes) {
        name.push_back(kAlphabet[b % kAlphabet.size()]);
    }
    return name;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Writes the bytes to a new private file beside `target` and renames it over `target`.
bool replace_file(const fs::path& target, std::string_view bytes) {
    const fs::path folder = target.parent_path();
    if (!folder.empty() && platform::create_private_directories(folder)) {
        return false;
    }
    int fd = -1;
    fs::path temp;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        const auto name = temporary_name();
        if (!name) {
            return false;
        }
        temp = folder / *name;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            return false;
        }
    }
    if (fd < 0) {
        return false;
    }
    const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    // The name may have been swapped for a link or a folder since the load: never write there.
    const PathKind kind = path_kind(target);
    if (!written || !closed || (kind != PathKind::Regular && kind != PathKind::Missing) ||
        ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// The document to write into: the file as it is now, or the candidate's copy when the file is
// gone; none when the file cannot be used.
std::optional<nlohmann::json> current_document(const fs::path& path,
                                               const GrokCredentialCandidate& candidate) {
    switch (path_kind(path)) {
        case PathKind::Missing:
        case PathKind::Unreadable:
            return candidate.auth_document;
        case PathKind::Other:
            return std::nullopt;
        case PathKind::Regular:
            break;
    }
    std::string text;
    const bool read = read_credential_file(path, text);
    nlohmann::json document = read ? nlohmann::json::parse(text, nullptr, false)
                                   : nlohmann::json(nlohmann::json::value_t::discarded);
    platform::wipe_text(text);
    if (!document.is_object()) {
        return std::nullopt;
    }
    return document;
}

// The expiry of a refreshed token: now plus `expires_in` (whole milliseconds, halves away from
// zero) when positive and inside the date range, else the token's JWT `exp`, else an hour.
Timestamp refreshed_expiry(const TokenRefresh& answer, Timestamp now) {
    if (answer.expires_in && std::isfinite(*answer.expires_in) && *answer.expires_in > 0) {
        const double millis = std::round(*answer.expires_in * 1000.0);
        const double at = static_cast<double>(now.unix_millis()) + millis;
        // An expiry outside the date range counts as no expires_in.
        if (timestamp_in_range(at / 1000.0)) {
            return Timestamp::from_unix_millis(now.unix_millis() +
                                               static_cast<std::int64_t>(millis));
        }
    }
    if (auto exp = jwt_expiry_claim(answer.access_token)) {
        return *exp;
    }
    return Timestamp::from_unix_millis(now.unix_millis() + 3'600'000);
}

}  // namespace

std::optional<std::string> grok_refresh_token(const GrokAuthEntry& entry) {
    if (auto token = non_blank(entry.refresh_token)) {
        return token;
    }
    return non_blank(entry.refresh);
}

std::string grok_refresh_client_id(const GrokCredentialCandidate& candidate,
                                   std::string_view fallback) {
    if (auto own = non_blank(candidate.entry.oidc_client_id)) {
        return std::move(*own);
    }
    const std::size_t separator = candidate.name.rfind("::");
    if (separator != std::string::npos) {
        const std::string_view rest =
            trim_unicode(std::string_view(candidate.name).substr(separator + 2));
        if (!rest.empty()) {
            return std::string(rest);
        }
    }
    return std::string(fallback);
}

void json_map_insert_optional_string(nlohmann::json& object, const std::string& name,
                                     const std::optional<std::string>& text) {
    if (text) {
        object[name] = *text;
    }
}

std::string grok_auth_document_text(const nlohmann::json& document) {
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool write_grok_candidate(const fs::path& path, GrokCredentialCandidate& candidate,
                          std::vector<std::string>& warnings) {
    bool written = false;
    if (auto document = current_document(path, candidate)) {
        nlohmann::json entry = nlohmann::json::object();
        if (const auto it = document->find(candidate.name);
            it != document->end() && it->is_object()) {
            entry = *it;
        } else if (const auto own = candidate.auth_document.find(candidate.name);
                   own != candidate.auth_document.end() && own->is_object()) {
            entry = *own;
        }
        json_map_insert_optional_string(entry, "key", candidate.entry.key);
        json_map_insert_optional_string(entry, "refresh_token", candidate.entry.refresh_token);
        json_map_insert_optional_string(entry, "id_token", candidate.entry.id_token);
        json_map_insert_optional_string(entry, "expires_at", candidate.entry.expires_at);
        (*document)[candidate.name] = std::move(entry);
        std::string text = grok_auth_document_text(*document);
        written = replace_file(path, text);
        platform::wipe_text(text);
        if (written) {
            candidate.auth_document = std::move(*document);
        }
    }
    if (!written) {
        log::log_write(log::Level::Error, kAuthTarget,
                       "failed to persist rotated credentials; using them for this session only");
        warnings.emplace_back(kGrokWriteBackWarning);
    }
    return written;
}

std::expected<void, GrokError> refresh_grok_credentials(
    const GrokClient& client, std::string_view default_client_id, const fs::path& auth_path,
    GrokCredentialCandidate& candidate, Timestamp now, std::vector<std::string>& warnings) {
    std::optional<std::string> refresh_token = grok_refresh_token(candidate.entry);
    if (!refresh_token) {
        return std::unexpected(GrokError::Expired);
    }
    const std::string client_id = grok_refresh_client_id(candidate, default_client_id);
    if (client_id.empty()) {
        platform::wipe_text(*refresh_token);
        log::log_write(log::Level::Warn, kAuthTarget, kGrokNoClientIdSentence);
        return std::unexpected(GrokError::Expired);
    }
    auto answer = request_grok_token_refresh(client, *refresh_token, client_id);
    platform::wipe_text(*refresh_token);
    if (!answer) {
        return std::unexpected(answer.error());
    }
    const Timestamp expiry = refreshed_expiry(*answer, now);
    platform::wipe_text(candidate.access_token);
    candidate.access_token = answer->access_token;
    candidate.entry.key = std::move(answer->access_token);
    if (auto rotated = non_blank(answer->refresh_token)) {
        candidate.entry.refresh_token = std::move(rotated);
    }
    if (auto identity = non_blank(answer->id_token)) {
        candidate.entry.id_token = std::move(identity);
    }
    candidate.entry.expires_at = format_rfc3339_millis(expiry);
    if (answer->refresh_token) {
        platform::wipe_text(*answer->refresh_token);
    }
    if (answer->id_token) {
        platform::wipe_text(*answer->id_token);
    }
    write_grok_candidate(auth_path, candidate, warnings);
    return {};
}

}  // namespace tallyfern::providers::grok
