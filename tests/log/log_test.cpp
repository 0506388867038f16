#include "log/log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/log_file.hpp"
#include "platform/known_folders.hpp"
#include "support/fakes.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::log {
namespace {

using tallyfern::testing::read_file;
using tallyfern::testing::TempDir;

std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

void write_bytes(const std::filesystem::path& path, std::size_t size) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// Grows a file to `size` bytes without writing them (a sparse file).
void grow_to(const std::filesystem::path& path, std::uint64_t size) {
    std::ofstream(path, std::ios::binary | std::ios::app).close();
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

TEST(LogLine, HoldsTimeLevelTargetAndMessageOnOneLine) {
    const Timestamp time{1'780'000'000, 123'456'789};
    EXPECT_EQ(format_log_line(time, Level::Warn, "tray", "tray icon update failed"),
              "2026-05-28T20:26:40.123Z [WARN] [tray] tray icon update failed");
    EXPECT_EQ(format_log_line(Timestamp{0, 0}, Level::Debug, "cache", "x"),
              "1970-01-01T00:00:00.000Z [DEBUG] [cache] x");
    // Outside text cannot start a line of its own.
    EXPECT_EQ(format_log_line(time, Level::Info, "config", "a\nfake [ERROR] line\r\nz"),
              "2026-05-28T20:26:40.123Z [INFO] [config] a\\nfake [ERROR] line\\r\\nz");
    // Nor can a target formed from an id (plugin: and a provider id read from elsewhere).
    EXPECT_EQ(
        format_log_line(time, Level::Info, "plugin:x\n2026-01-01T00:00:00.000Z [ERROR]\r", "m"),
        "2026-05-28T20:26:40.123Z [INFO] [plugin:x\\n2026-01-01T00:00:00.000Z [ERROR]\\r] m");
}

TEST(LogPaths, DefaultPathAndRotatedName) {
    tallyfern::testing::FakeEnvironment env{{"HOME", "/home/u"}};
    platform::XdgKnownFolders folders(env);
    EXPECT_EQ(log_default_path(folders), "/home/u/.local/state/Tallyfern/logs/Tallyfern.log");
    env.set("XDG_STATE_HOME", "/state");
    EXPECT_EQ(log_default_path(folders), "/state/Tallyfern/logs/Tallyfern.log");
    // No per-user folder: no path at all, never a shared temporary folder.
    tallyfern::testing::FakeEnvironment empty;
    EXPECT_EQ(log_default_path(platform::XdgKnownFolders(empty)), std::filesystem::path());

    EXPECT_EQ(rotated_log_path("/l/Tallyfern.log"), "/l/Tallyfern.1.log");
    EXPECT_EQ(rotated_log_path("/l/Tallyfern"), "/l/Tallyfern.1");
    EXPECT_EQ(rotated_log_path("/l/a.b.txt"), "/l/a.b.1.txt");
    EXPECT_EQ(rotated_log_path(std::string("/l/\xff\xfe.log")), "/l/Tallyfern.1.log");
}

TEST(LogFile, CreatesItsFolderAndFilePrivately) {
    TempDir dir;
    const auto path = dir.path() / "Tallyfern" / "logs" / "Tallyfern.log";
    FileLogger logger(path);
    EXPECT_EQ(logger.open(), "");
    EXPECT_EQ(logger.write("one"), "");
    EXPECT_EQ(read_file(path), "one\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(LogFile, RotatesBeforeTheLineThatWouldPassTheCap) {
    TempDir dir;
    const auto path = dir.path() / "Tallyfern.log";
    write_bytes(path, 90);
    FileLogger logger(path, 100);
    ASSERT_EQ(logger.open(), "");
    EXPECT_EQ(logger.size(), 90u);

    // 9 characters and the line feed fill the file exactly to the cap.
    logger.write("123456789");
    EXPECT_EQ(std::filesystem::file_size(path), 100u);
    EXPECT_FALSE(std::filesystem::exists(logger.rotated_path()));

    // The next line of any length rotates first; a line is never split.
    logger.write("a");
    EXPECT_EQ(read_file(path), "a\n");
    EXPECT_EQ(std::filesystem::file_size(logger.rotated_path()), 100u);

    // The next rotation replaces the older copy.
    logger.write(std::string(97, 'b'));
    logger.write("c");
    EXPECT_EQ(read_file(logger.rotated_path()), "a\n" + std::string(97, 'b') + "\n");
    EXPECT_EQ(read_file(path), "c\n");
}

TEST(LogFile, AFileOverTheCapAtStartIsRotated) {
    TempDir dir;
    const auto path = dir.path() / "Tallyfern.log";
    const auto rotated = dir.path() / "Tallyfern.1.log";
    {
        // Exactly at the cap: appended to.
        grow_to(path, kLogSizeLimit);
        FileLogger logger(path);
        ASSERT_EQ(logger.open(), "");
        EXPECT_EQ(logger.size(), kLogSizeLimit);
        EXPECT_FALSE(std::filesystem::exists(rotated));
    }
    {
        // A byte over: moved aside, replacing an older copy, and a new empty file started.
        grow_to(path, kLogSizeLimit + 1);
        std::ofstream(rotated) << "older copy";
        FileLogger logger(path);
        ASSERT_EQ(logger.open(), "");
        EXPECT_EQ(logger.size(), 0u);
        EXPECT_EQ(std::filesystem::file_size(rotated), kLogSizeLimit + 1);
        EXPECT_EQ(std::filesystem::file_size(path), 0u);
    }
}

TEST(LogFile, RotationAfterTheFileWasDeletedStartsAFreshFile) {
    TempDir dir;
    const auto path = dir.path() / "Tallyfern.log";
    FileLogger logger(path, 20);
    ASSERT_EQ(logger.open(), "");
    logger.write("0123456789");
    std::filesystem::remove(path);
    EXPECT_EQ(logger.write("0123456789"), "");  // would pass the cap: rotation
    EXPECT_FALSE(logger.disabled());
    EXPECT_EQ(read_file(path), "0123456789\n");
    EXPECT_FALSE(std::filesystem::exists(logger.rotated_path()));
}

TEST(LogFile, AFailedWriteDisablesTheLogForGood) {
    // Every write to /dev/full fails.
    FileLogger logger("/dev/full");
    ASSERT_EQ(logger.open(), "");
    EXPECT_NE(logger.write("first"), "");
    EXPECT_TRUE(logger.disabled());
    EXPECT_EQ(logger.write("second"), "") << "no further notice";
}

// --- the process-wide log ---------------------------------------------------------------------

class ProcessLog : public ::testing::Test {
  protected:
    void TearDown() override { log_install_for_testing({}, Level::Info); }
    TempDir dir_;
    const std::filesystem::path path_ = dir_.path() / "logs" / "Tallyfern.log";
};

TEST_F(ProcessLog, TheGateDecidesWhichLinesAreWritten) {
    log_install_for_testing(path_, Level::Warn);
    log_info("config", "log level changed to {}", "INFO");
    log_warn("tray", "tray icon update failed");
    log_write(Level::Error, "refresh", "boom");
    set_max_log_level(Level::Error);
    log_info("config", "log level changed to {}", "ERROR");
    log_warn("tray", "dropped");
    set_max_log_level(Level::Debug);
    log_debug("cache", "loaded cached snapshot for {}", "codex");

    const auto lines = lines_of(path_);
    ASSERT_EQ(lines.size(), 3u);
    const std::regex shape(
        R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z \[[A-Z]+\] \[[^\]]+\] .*)");
    for (const auto& line : lines) {
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
    }
    EXPECT_THAT(lines[0], ::testing::EndsWith(" [WARN] [tray] tray icon update failed"));
    EXPECT_THAT(lines[1], ::testing::EndsWith(" [ERROR] [refresh] boom"));
    EXPECT_THAT(lines[2], ::testing::EndsWith(" [DEBUG] [cache] loaded cached snapshot for codex"));
}

TEST_F(ProcessLog, SecretsNeverReachTheFileAndTargetsStayAsGiven) {
    log_install_for_testing(path_, Level::Info);
    log_warn("auth:zai", "saving failed: password={} in {}", "abcdefghijklmnop",
             "/home/alice/.config/zai.json");
    log_warn("password=abcdefghijklmnop", "token\nsk-abcdefghijklmnopqrstu");

    const std::string contents = read_file(path_);
    EXPECT_EQ(contents.find("sk-abcdefghijklmnopqrstu"), std::string::npos);
    EXPECT_EQ(contents.find("alice"), std::string::npos);
    const auto lines = lines_of(path_);
    ASSERT_EQ(lines.size(), 2u) << "an embedded line feed does not start a physical line";
    EXPECT_EQ(lines[0].find("abcdefghijklmnop"), std::string::npos);
    EXPECT_THAT(lines[0], ::testing::EndsWith(
                              " [WARN] [auth:zai] saving failed: password=abcd...mnop in [PATH]"));
    EXPECT_THAT(lines[1],
                ::testing::EndsWith(" [WARN] [password=abcdefghijklmnop] token\\nsk-a...rstu"));
}

TEST_F(ProcessLog, InitInstallsOnceAndOnlyMovesTheGateLater) {
    log_install_for_testing(path_, Level::Info);
    log_init(dir_.path() / "other.log", Level::Error);
    EXPECT_EQ(log_current_path(), path_);
    EXPECT_EQ(current_log_level(), Level::Error);
    log_error("lifecycle", "still here");
    EXPECT_EQ(lines_of(path_).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "other.log"));

    max_log_level.store(9);
    EXPECT_EQ(current_log_level(), Level::Info) << "out-of-range gate reads back as info";
}

TEST_F(ProcessLog, AnUnopenableLogPrintsOneNoticeAndDropsEverything) {
    std::ofstream(dir_.path() / "file") << "x";
    ::testing::internal::CaptureStderr();
    log_install_for_testing(dir_.path() / "file" / "logs" / "Tallyfern.log", Level::Debug);
    log_error("lifecycle", "lost");
    log_error("lifecycle", "lost too");
    const std::string notices = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(notices, ::testing::StartsWith("Tallyfern file log disabled: "));
    EXPECT_EQ(std::count(notices.begin(), notices.end(), '\n'), 1) << notices;
}

TEST_F(ProcessLog, ALineLoggedBeforeInstallationIsDropped) {
    log_error("lifecycle", "nowhere to go");  // nothing installed: no file, no failure
    log_install_for_testing(path_, Level::Info);
    log_info("lifecycle", "first");
    EXPECT_EQ(lines_of(path_).size(), 1u);
}

TEST_F(ProcessLog, LinesOfManyThreadsNeverInterleave) {
    log_install_for_testing(path_, Level::Info, 4096);
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                log_info("refresh", "thread {} line {} {}", t, i, std::string(40, 'a' + t));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    auto lines = lines_of(dir_.path() / "logs" / "Tallyfern.1.log");
    const auto current = lines_of(path_);
    lines.insert(lines.end(), current.begin(), current.end());
    ASSERT_FALSE(lines.empty());
    const std::regex shape(R"(.{24} \[INFO\] \[refresh\] thread (\d) line \d+ ([a-h])\2{39})");
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        EXPECT_EQ(m[1].str()[0] - '0', m[2].str()[0] - 'a');
    }
    EXPECT_LE(std::filesystem::file_size(path_), 4096u);
}

}  // namespace
}  // namespace tallyfern::log
