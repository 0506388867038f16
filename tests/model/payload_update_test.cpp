#include "model/payload_update.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace tallyfern {
namespace {

TEST(UpdateProgress, PercentOfAnnouncedSize) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Row {
        std::uint64_t downloaded;
        std::optional<std::uint64_t> total;
        std::optional<std::uint8_t> percent;
    };
    const std::vector<Row> rows = {
        {0, 200, 0},
        {199, 200, 99},  // integer division
        {200, 200, 100},
        {500, 200, 100},  // capped
        {10, std::nullopt, std::nullopt},
        {10, 0, std::nullopt},
        {kMax / 2, kMax, 1},  // the product saturates at the largest value, then divides
        {kMax / 100, kMax, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.downloaded);
        const UpdateProgress p = update_progress_download(row.downloaded, row.total);
        EXPECT_EQ(p.phase, "downloading");
        EXPECT_EQ(p.downloaded, row.downloaded);
        EXPECT_EQ(p.total, row.total);
        EXPECT_EQ(p.percent, row.percent);
    }
    EXPECT_EQ(update_progress_phase("retrying"),
              (UpdateProgress{"retrying", 0, std::nullopt, std::nullopt}));
}

TEST(CommandError, FixedTextsFillTheOperation) {
    const CommandError net = command_error(UpdateErrorCode::Network, kUpdateOperationCheck);
    EXPECT_EQ(net.code, "network");
    EXPECT_EQ(net.message,
              "Tallyfern could not check for updates because the network request failed.");
    EXPECT_TRUE(net.retryable);
    const CommandError failed =
        command_error(UpdateErrorCode::UpdateFailed, kUpdateOperationInstall);
    EXPECT_EQ(failed.message, "Tallyfern could not install the signed update.");
    EXPECT_EQ(failed.action,
              "Try again or use the release page to download the installer manually.");
    const CommandError sig = command_error(UpdateErrorCode::SignatureInvalid);
    EXPECT_EQ(sig.code, "signature_invalid");
    EXPECT_FALSE(sig.retryable);
}

}  // namespace
}  // namespace tallyfern

#include "model/payload_account.hpp"
#include "model/payload_panel.hpp"

namespace tallyfern {
namespace {

TEST(UpdatePayloads, JsonForms) {
    EXPECT_EQ(serialize_update_progress(update_progress_download(50, 200)),
              R"({"phase":"downloading","downloaded":50,"total":200,"percent":25})");
    EXPECT_EQ(serialize_update_progress(update_progress_phase("installing")),
              R"({"phase":"installing","downloaded":0,"total":null,"percent":null})");
    // The page channel's object sorts its keys.
    EXPECT_EQ(serialize_command_error(command_error(UpdateErrorCode::Busy)),
              R"({"action":"Wait for it to finish, then try again.","code":"busy",)"
              R"("message":"Another update operation is already running.","retryable":true})");
    EXPECT_EQ(json::write_text(PanelHeightMode::Manual), R"("manual")");
    EXPECT_EQ(json::write_text(PanelResizeEdge::Top), R"("top")");
}

TEST(StoredClaudeAccountPayload, LabelIsLeftOutWhenAbsent) {
    EXPECT_EQ(serialize_stored_claude_account_payload({}), "{}");
    EXPECT_EQ(serialize_stored_claude_account_payload({"Work"}), R"({"label":"Work"})");
    EXPECT_EQ(stored_claude_account_label(R"({"label":"Work","other":[1,2]})"), "Work");
    EXPECT_EQ(stored_claude_account_label(R"({"label":null})"), std::nullopt);
    EXPECT_EQ(stored_claude_account_label(R"(["Work"])"), std::nullopt);
    EXPECT_EQ(stored_claude_account_label(R"({"label":)"), std::nullopt);
}

}  // namespace
}  // namespace tallyfern
