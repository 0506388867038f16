#include "providers/credential_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <openssl/crypto.h>

#include "log/log.hpp"

namespace tallyfern::providers {

bool read_credential_file(const std::filesystem::path& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    bool too_large = ok && static_cast<std::uint64_t>(info.st_size) > kMaxCredentialFileBytes;
    if (ok && !too_large) {
        // Room for the whole file up front, so that no copy of its bytes is left unwiped behind
        // a growing buffer.
        out.reserve(out.size() + static_cast<std::size_t>(info.st_size) + 1);
    }
    const std::size_t start = out.size();
    char buffer[8192];
    while (ok && !too_large) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
        } else if (n == 0) {
            break;
        } else if (out.size() - start + static_cast<std::size_t>(n) > kMaxCredentialFileBytes) {
            too_large = true;  // it grew while being read
        } else {
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }
    OPENSSL_cleanse(buffer, sizeof(buffer));
    ::close(fd);
    if (!ok || too_large) {
        OPENSSL_cleanse(out.data() + start, out.size() - start);
        out.resize(start);
    }
    if (too_large) {
        log::log_warn("credentials",
                      "The credentials file {} is larger than 4 MiB, far above any login, and was "
                      "not read.",
                      path.string());
        return false;
    }
    return ok;
}

}  // namespace tallyfern::providers
