#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tallyfern::testing {

// A second, plain SQLite connection to a database file, for building fixtures in the older
// layouts and for looking at what the storage code wrote.
class RawDb {
  public:
    explicit RawDb(const std::filesystem::path& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << path;
        }
        sqlite3_busy_timeout(db_, 2000);
    }
    ~RawDb() { sqlite3_close_v2(db_); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    // Runs statements; returns the error text, empty on success.
    std::string exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string error = message != nullptr ? message : "error";
            sqlite3_free(message);
            return error;
        }
        return {};
    }

    // Each row's columns as text ("NULL" for NULL).
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(db_) << " in " << sql;
            return out;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = sqlite3_column_text(stmt, i);
                row.push_back(sqlite3_column_type(stmt, i) == SQLITE_NULL
                                  ? "NULL"
                                  : std::string(reinterpret_cast<const char*>(text)));
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        return out;
    }

    // The first column of the first row, or nothing.
    std::optional<std::string> value(const std::string& sql) {
        auto all = rows(sql);
        if (all.empty() || all[0].empty()) {
            return std::nullopt;
        }
        return all[0][0];
    }

    std::vector<std::string> columns(const std::string& table) {
        std::vector<std::string> names;
        for (auto& row : rows("PRAGMA table_info(" + table + ")")) {
            names.push_back(row[1]);
        }
        return names;
    }

  private:
    sqlite3* db_ = nullptr;
};

}  // namespace tallyfern::testing
