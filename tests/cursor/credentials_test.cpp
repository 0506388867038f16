#include <gtest/gtest.h>

#include "cursor/cursor_test_support.hpp"
#include "providers/cursor/credentials.hpp"

namespace tallyfern::providers::cursor {
namespace {

using testing::jwt;
using testing::jwt_for;
using testing::write_state_db;

std::string resolved(const testing::CursorTestBed& bed) {
    auto token = cursor_resolve_access_token(bed.sources());
    return token ? std::string(token->view()) : "<none>";
}

TEST(CursorStateDb, ReadsTokenAndMembershipAndRefusesBadValues) {
    testing::TempHome home;
    const auto db = home.path() / "state.vscdb";
    write_state_db(db, "  tok.en.x  ", "  Free ");
    auto credential = cursor_query_state_db(db);
    ASSERT_TRUE(credential);
    EXPECT_EQ(credential->access_token.view(), "tok.en.x");
    EXPECT_EQ(credential->membership_type, "free");

    struct Case {
        std::string name;
        std::optional<std::string> token;
        bool blob;
    };
    const std::vector<Case> refused = {
        {"blank.vscdb", "   ", false},         {"blob.vscdb", "a.b.c", true},
        {"nokey.vscdb", std::nullopt, false},  {"space.vscdb", "a.b c", false},
        {"control.vscdb", "a.b\x01.c", false},
    };
    for (const Case& c : refused) {
        write_state_db(home.path() / c.name, c.token, std::nullopt, c.blob);
        EXPECT_FALSE(cursor_query_state_db(home.path() / c.name)) << c.name;
    }
    EXPECT_FALSE(cursor_query_state_db(home.write_file("plain.txt", "not a database")));
    EXPECT_FALSE(cursor_query_state_db(home.path() / "missing.vscdb"));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "missing.vscdb")) << "never created";
}

TEST(CursorStateDb, NameIsAFileNameNeverAUri) {
    testing::TempHome home;
    write_state_db(home.path() / "real.vscdb", "uri.tok.en");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(home.path());
    // Read as a URI this would open real.vscdb; as a file name it is missing.
    EXPECT_FALSE(cursor_query_state_db("file:real.vscdb?immutable=1"));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "file:real.vscdb?immutable=1"));
    EXPECT_TRUE(cursor_query_state_db("real.vscdb")) << "a relative name still opens";
    std::filesystem::current_path(previous);
}

TEST(CursorCandidates, OverrideStopsTheDefaults) {
    testing::CursorTestBed bed;
    write_state_db(bed.default_db(), jwt_for("auth0|user_1", 4'000'000'000));
    EXPECT_EQ(resolved(bed), jwt_for("auth0|user_1", 4'000'000'000));
    write_state_db(bed.home.path() / "other.vscdb", std::nullopt);
    bed.environment->set("TALLYFERN_CURSOR_STATE_DB", (bed.home.path() / "other.vscdb").string());
    EXPECT_EQ(resolved(bed), "<none>");
    bed.save_token("", "saved.tok.en");
    EXPECT_EQ(resolved(bed), "saved.tok.en");

    bed.environment->unset("TALLYFERN_CURSOR_STATE_DB");
    bed.environment->set("XDG_CONFIG_HOME", (bed.home.path() / "xdg").string());
    EXPECT_EQ(
        cursor_state_db_candidates(*bed.provider_environment),
        (std::vector<std::filesystem::path>{
            bed.home.path() / "Library/Application Support/Cursor/User/globalStorage/state.vscdb",
            bed.home.path() / "xdg/Cursor/User/globalStorage/state.vscdb", bed.default_db()}));
}

TEST(CursorStoredToken, AccountsInOrder) {
    testing::CursorTestBed bed;
    bed.environment->set("USER", " ada ");
    EXPECT_EQ(cursor_stored_token_accounts(*bed.provider_environment),
              (std::vector<std::string>{"", "ada"}));
    EXPECT_EQ(resolved(bed), "<none>");
    bed.save_token("ada", " user.tok.en ");
    EXPECT_EQ(resolved(bed), "user.tok.en");
    bed.save_token("", "bare.tok.en");
    EXPECT_EQ(resolved(bed), "bare.tok.en");
    bed.save_token("", "has space");
    EXPECT_EQ(resolved(bed), "user.tok.en") << "a token with white space is no token";
    bed.credentials->set_unavailable(true);
    EXPECT_EQ(resolved(bed), "<none>");
}

TEST(CursorSelection, DatabaseAgainstSavedToken) {
    const std::int64_t now = 1'780'000'000;
    struct Case {
        std::string label;
        std::string database;
        std::optional<std::string> membership;
        std::string saved;
        bool saved_wins;
    };
    const std::string valid_a = jwt_for("a", now + 3600);
    const std::vector<Case> cases = {
        {"same account, database expired, saved valid", jwt_for("a", now - 1), std::nullopt,
         valid_a, true},
        {"same account, both expired", jwt_for("a", now - 1), std::nullopt, jwt_for("a", now - 5),
         false},
        {"same account, database valid", jwt_for("a", now + 10), std::nullopt, valid_a, false},
        {"same account, expiry exactly now counts as expired", jwt_for("a", now), std::nullopt,
         valid_a, true},
        {"database expiry missing", jwt(R"({"sub":"a"})"), std::nullopt, valid_a, false},
        {"other account, free", jwt_for("b", now + 10), " Free ", valid_a, true},
        {"other account, pro", jwt_for("b", now + 10), "pro", valid_a, false},
        {"other account, no membership", jwt_for("b", now + 10), std::nullopt, valid_a, false},
        {"database subject missing", jwt(R"({"exp":1})"), "free", valid_a, false},
        {"padded payload has no claims", jwt(R"({"sub":"b","exp":1})", true), "free", valid_a,
         false},
    };
    for (const Case& c : cases) {
        testing::CursorTestBed bed;
        bed.clock->set(Timestamp::from_unix_seconds(now));
        write_state_db(bed.default_db(), c.database, c.membership);
        bed.save_token("", c.saved);
        EXPECT_EQ(resolved(bed), c.saved_wins ? c.saved : c.database) << c.label;
    }
}

TEST(CursorJwt, Claims) {
    EXPECT_EQ(cursor_jwt_subject(jwt(R"({"sub":"  x|y  "})")), "x|y");
    EXPECT_FALSE(cursor_jwt_subject(jwt(R"({"sub":"   "})")));
    EXPECT_FALSE(cursor_jwt_subject(jwt(R"({"sub":5})")));
    EXPECT_FALSE(cursor_jwt_subject("no-dot-at-all"));
    EXPECT_FALSE(cursor_jwt_payload("a.!!!.c"));
    EXPECT_FALSE(cursor_jwt_payload("a." + testing::base64url("not json") + ".c"));
    EXPECT_TRUE(cursor_jwt_payload("a." + testing::base64url("[1]")));

    EXPECT_EQ(cursor_jwt_expiry(jwt(R"({"exp":"1700000000.9"})")),
              Timestamp::from_unix_seconds(1'700'000'000));
    EXPECT_EQ(cursor_jwt_expiry(jwt(R"({"exp":-1.5})")), Timestamp::from_unix_seconds(-1));
    EXPECT_FALSE(cursor_jwt_expiry(jwt(R"({"exp":1e300})")));
    EXPECT_FALSE(cursor_jwt_expiry(jwt(R"({"exp":"soon"})")));
}

TEST(CursorSession, UserIdFromSubject) {
    struct Case {
        std::string subject;
        std::optional<std::string> user_id;
    };
    const std::vector<Case> cases = {
        {"user_plain", "user_plain"},     {"auth0|user_2", "user_2"},
        {"a|middle|c", "middle"},         {"idp|", std::nullopt},
        {"idp| spaced ", "spaced"},       {"idp|has space", std::nullopt},
        {"idp|semi;colon", std::nullopt}, {"idp|com,ma", std::nullopt},
        {R"(idp|quo\"te)", std::nullopt}, {R"(idp|back\\slash)", std::nullopt},
        {"idp|tab\\tx", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string token = jwt(R"({"sub":")" + c.subject + R"("})");
        auto session = cursor_session(token);
        ASSERT_EQ(session.has_value(), c.user_id.has_value()) << c.subject;
        if (session) {
            EXPECT_EQ(session->user_id, *c.user_id);
            EXPECT_EQ(session->value.view(), *c.user_id + "%3A%3A" + token);
        }
    }
    EXPECT_FALSE(cursor_session(jwt(R"({"exp":1})")));
}

}  // namespace
}  // namespace tallyfern::providers::cursor
