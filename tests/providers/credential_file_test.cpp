#include "providers/credential_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "pricing/log_capture.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::providers {
namespace {

// A file of `size` bytes that starts with a login and is a hole after it, as cheap to make as a
// small one.
std::filesystem::path sparse_file(const std::filesystem::path& path, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    const std::string login = R"({"claudeAiOauth":{"accessToken":"tok"}})";
    EXPECT_EQ(::write(fd, login.data(), login.size()), static_cast<ssize_t>(login.size()));
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    return path;
}

TEST(CredentialFile, ReadsUpToTheCapAndRefusesLargerFilesWithAWarning) {
    testing::TempDir dir;
    testing::LogCapture log;
    struct Case {
        const char* name;
        std::uint64_t size;
        bool read;
    };
    const Case cases[] = {
        {"at the cap", kMaxCredentialFileBytes, true},
        {"one byte over", kMaxCredentialFileBytes + 1, false},
        {"a gibibyte", std::uint64_t{1} << 30, false},
    };
    for (const Case& c : cases) {
        const auto path = sparse_file(dir.path() / (std::to_string(c.size) + ".json"), c.size);
        std::string out = "kept";
        EXPECT_EQ(read_credential_file(path, out), c.read) << c.name;
        EXPECT_EQ(out.size(), c.read ? 4 + c.size : 4u) << c.name;
    }
    EXPECT_TRUE(
        log.contains("[WARN] [credentials] The credentials file [PATH] is larger than "
                     "4 MiB, far above any login, and was not read."));
}

}  // namespace
}  // namespace tallyfern::providers
