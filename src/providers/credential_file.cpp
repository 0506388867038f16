#include "providers/credential_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

namespace tallyfern::providers {

bool read_credential_file(const std::filesystem::path& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    char buffer[8192];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0) {
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }
    OPENSSL_cleanse(buffer, sizeof(buffer));
    ::close(fd);
    return ok;
}

}  // namespace tallyfern::providers
