#pragma once

// What the providers' tools leave on a machine, built for tests: tokens, the Cursor editor's
// state database, and the lines of the Codex and Claude usage logs. Shared by the providers'
// tests and the whole-program scenarios' home.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "storage/sqlite.hpp"
#include "support/base64url.hpp"

namespace tallyfern::testing {

// A token "header.payload.signature" whose payload is the JSON text given.
inline std::string jwt(std::string_view payload_json, bool pad = false) {
    return base64url(R"({"alg":"none"})") + "." + base64url(payload_json, pad) + ".c2ln";
}
inline std::string jwt_for(std::string_view subject, std::int64_t exp) {
    return jwt(R"({"sub":")" + std::string(subject) + R"(","exp":)" + std::to_string(exp) + "}");
}

// A Cursor editor state database with the ItemTable rows given (a value of nullopt is left out).
inline void write_state_db(const std::filesystem::path& path, std::optional<std::string> token,
                           std::optional<std::string> membership = std::nullopt,
                           bool token_as_blob = false) {
    std::filesystem::create_directories(path.parent_path());
    auto db = storage::sql::Connection::open(path.string(), {});
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->execute_batch("CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, "
                          "value BLOB)"));
    if (token) {
        auto insert =
            db->prepare(token_as_blob ? "INSERT INTO ItemTable VALUES (?1, CAST(?2 AS BLOB))"
                                      : "INSERT INTO ItemTable VALUES (?1, ?2)");
        ASSERT_TRUE(insert);
        ASSERT_TRUE(insert->bind_text(1, "cursorAuth/accessToken"));
        ASSERT_TRUE(insert->bind_text(2, *token));
        ASSERT_TRUE(insert->run());
    }
    if (membership) {
        auto insert = db->prepare("INSERT INTO ItemTable VALUES (?1, ?2)");
        ASSERT_TRUE(insert);
        ASSERT_TRUE(insert->bind_text(1, "cursorAuth/stripeMembershipType"));
        ASSERT_TRUE(insert->bind_text(2, *membership));
        ASSERT_TRUE(insert->run());
    }
}

// One token count of `input` tokens (with cached and output counts) under a model, as its own
// small Codex session: turn context, tier and the count.
inline std::string codex_session(std::string_view at, std::string_view model, std::uint64_t input,
                                 std::uint64_t cached = 0, std::uint64_t output = 0,
                                 bool fast = false) {
    std::string text = R"({"timestamp":")" + std::string(at) +
                       R"(","type":"turn_context","payload":{"model":")" + std::string(model) +
                       "\"}}\n";
    if (fast) {
        text +=
            R"({"timestamp":")" + std::string(at) +
            R"(","type":"event_msg","payload":{"type":"thread_settings_applied","service_tier":"priority"}})"
            "\n";
    }
    text +=
        R"({"timestamp":")" + std::string(at) +
        R"(","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":)" +
        std::to_string(input) + R"(,"cached_input_tokens":)" + std::to_string(cached) +
        R"(,"output_tokens":)" + std::to_string(output) + "}}}}\n";
    return text;
}

// A Claude project-log line: `at` is the UTC time, `extra` top-level members.
inline std::string claude_log_line(std::string_view at, std::string_view id, std::string_view model,
                                   std::uint64_t input, std::uint64_t output,
                                   std::string_view extra = "") {
    return std::string(R"({"type":"assistant","timestamp":")") + std::string(at) + "\"," +
           std::string(extra) + R"("message":{"id":")" + std::string(id) + R"(","model":")" +
           std::string(model) + R"(","usage":{"input_tokens":)" + std::to_string(input) +
           R"(,"output_tokens":)" + std::to_string(output) + "}}}\n";
}

}  // namespace tallyfern::testing
