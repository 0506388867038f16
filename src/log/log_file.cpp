#include "log/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <system_error>

#include "model/utf8.hpp"
#include "platform/known_folders.hpp"

namespace tallyfern::log {
namespace {

std::string errno_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

int open_for_append(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

}  // namespace

std::filesystem::path rotated_log_path(const std::filesystem::path& path) {
    std::string stem = path.stem().string();
    if (!utf8::is_valid(stem)) {
        stem = "Tallyfern";
    }
    std::string name = stem + ".1";
    const std::string extension = path.extension().string();  // ".log", or empty
    if (extension.size() > 1 && utf8::is_valid(extension)) {
        name += extension;
    }
    return path.parent_path() / name;
}

void print_log_disabled_notice(std::string_view error) {
    std::string notice = "Tallyfern file log disabled: ";
    notice.append(error);
    notice += '\n';
    std::fwrite(notice.data(), 1, notice.size(), stderr);
    std::fflush(stderr);
}

FileLogger::FileLogger(std::filesystem::path path, std::uint64_t limit)
    : path_(std::move(path)), rotated_path_(rotated_log_path(path_)), limit_(limit) {}

FileLogger::~FileLogger() {
    close_file();
}

void FileLogger::close_file() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::string FileLogger::open() {
    return open_file();
}

std::string FileLogger::open_file() {
    if (opened_ || disabled_) {
        return {};
    }
    opened_ = true;
    std::string error;
    if (path_.empty()) {
        error = "no per-user folder for the log file";
    } else if (auto created = platform::create_private_directories(path_.parent_path())) {
        error = created.message();
    } else {
        close_file();
        fd_ = open_for_append(path_);
        if (fd_ < 0) {
            error = errno_text(errno);
        } else {
            struct stat info {};
            size_ =
                ::stat(path_.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
            if (size_ > limit_) {
                error = rotate();
            }
        }
    }
    if (!error.empty()) {
        close_file();
        disabled_ = true;
    }
    return error;
}

std::string FileLogger::rotate() {
    close_file();
    if (::unlink(rotated_path_.c_str()) != 0 && errno != ENOENT) {
        return errno_text(errno);
    }
    if (::rename(path_.c_str(), rotated_path_.c_str()) != 0 && errno != ENOENT) {
        return errno_text(errno);
    }
    fd_ = open_for_append(path_);
    if (fd_ < 0) {
        return errno_text(errno);
    }
    size_ = 0;
    return {};
}

std::string FileLogger::fail(std::string error) {
    close_file();
    disabled_ = true;
    return error;
}

std::string FileLogger::write(std::string_view line) {
    if (disabled_) {
        return {};
    }
    if (!opened_) {
        if (auto error = open_file(); !error.empty()) {
            return fail(std::move(error));
        }
    }
    std::string bytes(line);
    bytes += '\n';
    const std::uint64_t n = bytes.size();
    if (saturating_add(size_, n) > limit_) {
        if (auto error = rotate(); !error.empty()) {
            return fail(std::move(error));
        }
    }
    if (fd_ < 0) {
        return {};
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t rc = ::write(fd_, bytes.data() + written, bytes.size() - written);
        if (rc < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno_text(errno));
        }
        written += static_cast<std::size_t>(rc);
    }
    size_ = saturating_add(size_, n);
    return {};
}

}  // namespace tallyfern::log
