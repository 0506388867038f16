#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "log/log.hpp"
#include "storage/database.hpp"
#include "support/temp_home.hpp"
#include "usage/log_cache_rows.hpp"

namespace tallyfern::usage::testing {

// A real program database in a temporary folder, with the scanner's rows over it.
class UsageDatabase {
  public:
    UsageDatabase() {
        auto opened = storage::storage_open_database(dir_.path() / "tallyfern.db");
        if (!opened) {
            ADD_FAILURE() << "database did not open: " << opened.error().debug_form();
            std::abort();
        }
        storage_ = std::move(*opened);
        rows_ = std::make_unique<DatabaseLogCacheRows>(*storage_);
    }
    storage::Storage& storage() { return *storage_; }
    LogCacheRows& rows() { return *rows_; }

  private:
    tallyfern::testing::TempDir dir_;
    storage::StorageHandle storage_;
    std::unique_ptr<DatabaseLogCacheRows> rows_;
};

// Points the process log at a file of its own (DEBUG level) for the life of the object.
class LogCapture {
  public:
    LogCapture() { log::log_install_for_testing(dir_.path() / "test.log", log::Level::Debug); }
    ~LogCapture() { log::log_install_for_testing({}, log::Level::Info); }
    std::string text() const {
        std::ifstream in(dir_.path() / "test.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Lines that hold every one of the given pieces.
    int count(std::initializer_list<std::string_view> pieces) const {
        int n = 0;
        const std::string all = text();
        std::size_t start = 0;
        while (start < all.size()) {
            std::size_t end = all.find('\n', start);
            if (end == std::string::npos) {
                end = all.size();
            }
            const std::string_view line(all.data() + start, end - start);
            bool match = true;
            for (auto piece : pieces) {
                match = match && line.find(piece) != std::string_view::npos;
            }
            n += match ? 1 : 0;
            start = end + 1;
        }
        return n;
    }

  private:
    tallyfern::testing::TempDir dir_;
};

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Sets the file's modification time (seconds and nanoseconds since 1970, may be negative).
inline void set_mtime(const std::filesystem::path& path, std::int64_t seconds, long nanos = 0) {
    struct timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = nanos;
    times[1].tv_sec = seconds;
    times[1].tv_nsec = nanos;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace tallyfern::usage::testing
