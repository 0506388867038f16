#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <semaphore>
#include <string>
#include <vector>

#include "fake_servers/fake_server.hpp"
#include "phone/readings_upload.hpp"
#include "phone/status_file.hpp"
#include "phone_fixture.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::testing {
namespace {

namespace fs = std::filesystem;

phone::SyncTransport no_proxy() {
    phone::SyncTransport transport;
    transport.proxy = net::ProxyMode::None;
    return transport;
}

Reply status_reply(int status) {
    Reply reply;
    reply.status = status;
    return reply;
}

ProviderReading reading(std::string provider) {
    return ProviderReading{std::move(provider), "Pro", {{"Session", 12.5, std::nullopt}}};
}

TEST(PostReadingsTest, SendsOneReadingWithTheBearerTokenAndReadsOnlyTheStatus) {
    NoProxyEnvironment no_proxy_env;
    FakeServer server;  // HTTPS with the test authority
    server.reply("POST", "/api/readings", status_reply(204));
    phone::SyncTransport transport = no_proxy();
    transport.ca_file = server.ca_file();

    const auto sent = phone::phone_sync_post_readings(server.base_url() + "// \n", "tok en",
                                                      reading("codex"), transport);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_FALSE(sent->unauthorized);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/readings");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok en");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(requests[0].has_header("User-Agent"));
    EXPECT_FALSE(requests[0].has_header("Expect"));
    EXPECT_EQ(
        requests[0].body,
        R"({"provider":"codex","plan":"Pro","bars":[{"label":"Session","used":12.5,"resets":null}]})");
}

TEST(PostReadingsTest, StatusesAndFailuresGiveTheirOutcome) {
    NoProxyEnvironment no_proxy_env;
    for (const auto& [status, expected] : std::vector<std::pair<int, std::string>>{
             {200, ""},
             {401, "unauthorized"},
             {500, "Server returned 500 Internal Server Error"},
             {403, "Server returned 403 Forbidden"},
             {302, "Server returned 302 Found"},
             {599, "Server returned 599 <unknown status code>"}}) {
        FakeServer server(FakeServer::Transport::Plain);
        Reply reply = status_reply(status);
        reply.body = std::string(100 * 1024, 'x');  // never read
        server.reply("POST", "/api/readings", reply);
        const auto sent =
            phone::phone_sync_post_readings(server.base_url(), "t", reading("codex"), no_proxy());
        if (expected.empty() || expected == "unauthorized") {
            ASSERT_TRUE(sent) << status << " " << sent.error();
            EXPECT_EQ(sent->unauthorized, expected == "unauthorized");
        } else {
            ASSERT_FALSE(sent) << status;
            EXPECT_EQ(sent.error(), expected);
        }
    }

    std::string gone_url;
    {
        FakeServer gone(FakeServer::Transport::Plain);
        gone_url = gone.base_url();
    }
    const auto refused =
        phone::phone_sync_post_readings(gone_url, "secret-token", reading("codex"), no_proxy());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Network error: ")) << refused.error();
    EXPECT_EQ(refused.error().find("secret-token"), std::string::npos);

    // The token never goes to a plain-text server beyond this machine.
    const auto plain =
        phone::phone_sync_post_readings("http://sync.example", "t", reading("codex"), no_proxy());
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), phone::kServerNotHttpsMessage);
}

class PusherTest : public ::testing::Test {
  protected:
    void SetUp() override { server_.reply("POST", "/api/readings", status_reply(200)); }

    phone::PhoneSyncPusher pusher(std::optional<fs::path> directory) {
        phone::PhoneSyncPusherOptions options;
        options.transport.proxy = net::ProxyMode::None;
        options.upload_finished = latch_.callback();
        return phone::PhoneSyncPusher(std::move(directory), store_, std::move(options));
    }
    void pair(std::optional<std::string> last_error = std::nullopt) {
        status_ = PhoneSyncStatus{server_.base_url() + "/", true, std::move(last_error)};
        ASSERT_TRUE(phone::phone_sync_save_status(dir_.path(), status_));
        ASSERT_TRUE(store_->write("gaugeway", "phone-device-token", "device-token"));
    }
    std::optional<std::string> stored_token() const {
        const auto entry =
            store_->entry(platform::credential_target_name("gaugeway", "phone-device-token"));
        return entry ? std::optional<std::string>(std::string(entry->secret.view())) : std::nullopt;
    }
    bool token_stored() const {
        return store_->entry(platform::credential_target_name("gaugeway", "phone-device-token"))
            .has_value();
    }
    PhoneSyncStatus on_disk() const { return phone::phone_sync_load_status(dir_.path()); }

    // Four phone providers (in id order) and one the phone does not show.
    static UsageState four_readings() {
        UsageState usage;
        for (const char* id : {"claude", "claude@work", "codex", "cursor", "zai"}) {
            usage.providers[id].snapshot = snapshot_with(id, {"Session"});
        }
        usage.providers["copilot"];  // never refreshed: no snapshot, no reading
        return usage;
    }

    NoProxyEnvironment no_proxy_env_;
    FakeServer server_{FakeServer::Transport::Plain};
    TempDir dir_;
    std::shared_ptr<platform::MemoryCredentialStore> store_ =
        std::make_shared<platform::MemoryCredentialStore>();
    UploadLatch latch_;
    PhoneSyncStatus status_;
};

TEST_F(PusherTest, UploadsEveryReadingInIdOrderAndClearsAStaleError) {
    pair("Disconnected — pair again");
    auto uploads = pusher(dir_.path());
    uploads.push_readings(four_readings());
    ASSERT_TRUE(latch_.wait(1));
    const auto requests = server_.requests();
    std::vector<std::string> providers;
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Authorization"), "Bearer device-token");
        providers.push_back(request.body.substr(0, request.body.find(',')));
    }
    EXPECT_EQ(providers,
              (std::vector<std::string>{R"({"provider":"claude")", R"({"provider":"claude")",
                                        R"({"provider":"codex")", R"({"provider":"cursor")"}));
    status_.last_error.reset();
    EXPECT_EQ(on_disk(), status_);
}

TEST_F(PusherTest, UnauthorizedOnTheSecondReadingStopsDeletesTheTokenAndDisconnects) {
    pair();
    // The first reading is answered 200 and scripts 401 for the ones after it.
    Reply first = status_reply(200);
    first.on_arrival = [this](const CapturedRequest&) {
        server_.reply("POST", "/api/readings", status_reply(401));
    };
    server_.reply("POST", "/api/readings", first);
    auto uploads = pusher(dir_.path());
    uploads.push_readings(four_readings());
    ASSERT_TRUE(latch_.wait(1));
    EXPECT_EQ(server_.request_count(), 2u);
    EXPECT_FALSE(token_stored());
    EXPECT_EQ(on_disk(),
              (PhoneSyncStatus{status_.server_url, false, std::string(phone::kPairAgainMessage)}));
}

TEST_F(PusherTest, AServerErrorOnTheFirstReadingSendsNothingMoreAndLeavesTheFile) {
    pair("Disconnected — pair again");
    server_.reply("POST", "/api/readings", status_reply(500));
    const std::string before = read_file(dir_.path() / "phone_sync.json");
    auto uploads = pusher(dir_.path());
    uploads.push_readings(four_readings());
    ASSERT_TRUE(latch_.wait(1));
    EXPECT_EQ(server_.request_count(), 1u);
    EXPECT_TRUE(token_stored());
    EXPECT_EQ(read_file(dir_.path() / "phone_sync.json"), before);
}

TEST_F(PusherTest, ATokenThatIsMissingBlankOrHoldsAControlCharacterDisconnectsWithoutARequest) {
    for (const std::optional<std::string>& token :
         {std::optional<std::string>{}, std::optional<std::string>{" \t "},
          std::optional<std::string>{"tok\r\nX-Injected: 1"}}) {
        pair();
        if (token) {
            ASSERT_TRUE(store_->write("gaugeway", "phone-device-token", *token));
        } else {
            ASSERT_TRUE(store_->remove("gaugeway", "phone-device-token"));
        }
        pusher(dir_.path()).push_readings(four_readings());
        EXPECT_EQ(on_disk(), (PhoneSyncStatus{status_.server_url, false,
                                              std::string(phone::kPairAgainMessage)}));
    }
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(PusherTest, NothingIsReadOrSentWhenNotConnectedUnreadableOrWithoutReadings) {
    // Not connected: the store is not even asked (it would fail).
    ASSERT_TRUE(
        phone::phone_sync_save_status(dir_.path(), {server_.base_url(), false, std::nullopt}));
    store_->set_unavailable(true);
    pusher(dir_.path()).push_readings(four_readings());
    EXPECT_EQ(on_disk(), (PhoneSyncStatus{server_.base_url(), false, std::nullopt}));

    // Connected but the store fails, or holds bytes that are not UTF-8: status unchanged.
    store_->set_unavailable(false);
    pair();
    store_->set_unavailable(true);
    pusher(dir_.path()).push_readings(four_readings());
    EXPECT_EQ(on_disk(), status_);
    store_->set_unavailable(false);
    ASSERT_TRUE(store_->write("gaugeway", "phone-device-token", "\xff\xfe"));
    pusher(dir_.path()).push_readings(four_readings());
    EXPECT_EQ(on_disk(), status_);

    // No reading to send, or no data directory.
    ASSERT_TRUE(store_->write("gaugeway", "phone-device-token", "device-token"));
    UsageState none;
    none.providers["zai"].snapshot = snapshot_with("zai", {"Session"});
    pusher(dir_.path()).push_readings(none);
    pusher(std::nullopt).push_readings(four_readings());

    // A server that is not https (and not this machine) gets no thread and no request.
    ASSERT_TRUE(phone::phone_sync_save_status(dir_.path(), {"http://sync.example", true, "old"}));
    pusher(dir_.path()).push_readings(four_readings());
    EXPECT_EQ(on_disk(), (PhoneSyncStatus{"http://sync.example", true, "old"}));
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(PusherTest, AWriteBackDoesNotUndoAPairingMadeWhileTheUploadRan) {
    // A pairing stores its token first and its status second; the refusal of the old token can
    // come in between, or after both.
    for (const bool status_saved : {false, true}) {
        SCOPED_TRACE(status_saved ? "after the new status" : "between token and status");
        pair();
        const PhoneSyncStatus newer{"https://new.example", true, std::nullopt};
        Reply refused = status_reply(401);
        refused.on_arrival = [&](const CapturedRequest&) {
            ASSERT_TRUE(phone::phone_sync_store_token(*store_, "new-token"));
            if (status_saved) {
                ASSERT_TRUE(phone::phone_sync_save_status(dir_.path(), newer));
            }
        };
        server_.reply("POST", "/api/readings", refused);
        {
            auto uploads = pusher(dir_.path());
            uploads.push_readings(four_readings());
            ASSERT_TRUE(latch_.wait(status_saved ? 2 : 1));
        }
        // The new token stays; the pairing's status follows.
        EXPECT_EQ(stored_token(), "new-token");
        if (!status_saved) {
            EXPECT_EQ(on_disk(), status_);
            ASSERT_TRUE(phone::phone_sync_save_status(dir_.path(), newer));
        }
        EXPECT_EQ(on_disk(), newer);
    }
}

TEST_F(PusherTest, UploadsRunOneAtATimeInOrderAndTheNewestWaitingOneWins) {
    pair();
    std::binary_semaphore arrived(0);
    std::binary_semaphore go_on(0);
    Reply held = status_reply(200);
    held.on_arrival = [&](const CapturedRequest&) {
        server_.reply("POST", "/api/readings", status_reply(200));
        arrived.release();
        go_on.acquire();
    };
    server_.reply("POST", "/api/readings", held);
    const auto pushed = [](const char* plan) {
        UsageState usage;
        usage.providers["codex"].snapshot = snapshot_with("codex", {"Session"}, plan);
        return usage;
    };
    auto uploads = pusher(dir_.path());
    uploads.push_readings(pushed("first"));
    ASSERT_TRUE(arrived.try_acquire_for(std::chrono::seconds(30)));
    // While the first upload's request is under way, two more pushes come: only the newer is
    // sent, after the first.
    uploads.push_readings(pushed("second"));
    uploads.push_readings(pushed("third"));
    go_on.release();
    ASSERT_TRUE(latch_.wait(2));
    std::vector<std::string> plans;
    for (const auto& request : server_.requests()) {
        for (const char* plan : {"first", "second", "third"}) {
            if (request.body.find(std::string("\"") + plan + "\"") != std::string::npos) {
                plans.push_back(plan);
            }
        }
    }
    EXPECT_EQ(plans, (std::vector<std::string>{"first", "third"}));
}

}  // namespace
}  // namespace tallyfern::testing
