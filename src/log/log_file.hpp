#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tallyfern::log {

inline constexpr std::uint64_t kLogSizeLimit = 10'000'000;

// The log file: appends whole lines, keeps one rotated copy beside it once the size cap would
// be passed, and switches itself off for good after the first failure (with one notice on the
// standard error stream). Not synchronised: the process-wide logger calls it under its mutex.
class FileLogger {
  public:
    FileLogger(std::filesystem::path path, std::uint64_t limit = kLogSizeLimit);
    ~FileLogger();
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    // Opens the file (once). On failure the logger is disabled and the error's text returned
    // for the caller's notice; otherwise the result is empty.
    std::string open();
    // Appends `line` and a line feed, rotating first when the file would pass the cap. Returns
    // the error's text when this write disabled the logger, else an empty text.
    std::string write(std::string_view line);

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& rotated_path() const { return rotated_path_; }
    std::uint64_t size() const { return size_; }
    bool disabled() const { return disabled_; }

  private:
    // Return the error's text, or an empty text on success.
    std::string open_file();
    std::string rotate();
    std::string fail(std::string error);
    void close_file();

    int fd_ = -1;
    std::filesystem::path path_;
    std::filesystem::path rotated_path_;
    std::uint64_t limit_;
    std::uint64_t size_ = 0;
    bool opened_ = false;
    bool disabled_ = false;
};

// The backup name beside `path`: the stem, ".1", then the extension ("Tallyfern.1.log").
std::filesystem::path rotated_log_path(const std::filesystem::path& path);

// Writes "Tallyfern file log disabled: {error}" and a line feed to the standard error stream.
void print_log_disabled_notice(std::string_view error);

}  // namespace tallyfern::log
