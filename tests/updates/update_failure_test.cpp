#include <gtest/gtest.h>

#include "updates/update_failure.hpp"

namespace tallyfern::updates {
namespace {

using Kind = UpdateFailureKind;

TEST(ClassifyUpdateError, FirstMatchingRuleWins) {
    struct Case {
        Kind kind;
        const char* text;
        const char* code;
        bool retry;
    };
    const Case cases[] = {
        {Kind::DownloadStatus, "Download request failed with status: 403 Forbidden",
         "download_forbidden", true},
        {Kind::Other, "the feed said FORBIDDEN", "download_forbidden", false},
        {Kind::DownloadStatus, "Download request failed with status: 429 Too Many Requests",
         "rate_limited", true},
        {Kind::Other, "Rate Limit exceeded", "rate_limited", false},
        {Kind::DownloadStatus, "Download request failed with status: 503 Service Unavailable",
         "network", true},
        {Kind::DownloadStatus, "Download request failed with status: 404 Not Found", "network",
         true},
        {Kind::Transport, "Could not connect to server", "network", true},
        {Kind::Signature, "Signature verification failed.", "signature_invalid", false},
        {Kind::SignatureText, "The update signature could not be decoded as UTF-8 text.",
         "signature_invalid", false},
        {Kind::Other, "Could not fetch a valid release JSON from the remote", "update_failed",
         false},
        {Kind::Other, "installer answered 502", "update_failed", true},
        {Kind::Other, "gateway 504", "update_failed", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const UpdateFailure failure{c.kind, c.text};
        EXPECT_EQ(classify_update_error(failure, kUpdateOperationCheck).code, c.code);
        EXPECT_EQ(should_retry_update_download(failure), c.retry);
    }
}

TEST(ClassifyUpdateError, FillsTheOperation) {
    EXPECT_EQ(classify_update_error({Kind::Other, "x"}, kUpdateOperationCheck).message,
              "Tallyfern could not check for updates.");
    const auto network = classify_update_error({Kind::Transport, "x"}, kUpdateOperationInstall);
    EXPECT_EQ(network.message,
              "Tallyfern could not install the signed update because the network request "
              "failed.");
    EXPECT_EQ(network.action, "Check your connection or proxy, then try again.");
    EXPECT_TRUE(network.retryable);
}

}  // namespace
}  // namespace tallyfern::updates
