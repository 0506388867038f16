#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "fake_servers/fake_server.hpp"
#include "phone/pairing.hpp"
#include "phone/phone_commands.hpp"
#include "phone/status_file.hpp"
#include "platform/credential_store.hpp"
#include "platform/thread_rules.hpp"
#include "support/fakes.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::testing {
namespace {

namespace fs = std::filesystem;
using phone::pair_phone_request;

phone::SyncTransport no_proxy() {
    phone::SyncTransport transport;
    transport.proxy = net::ProxyMode::None;
    return transport;
}

Reply text_reply(int status, std::string body, std::string type = "text/plain") {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.content_type = std::move(type);
    return reply;
}

TEST(PairingRequestTest, SendsTheTrimmedCodeAndTheNameOverHttpsAndReturnsTheTokenAsSent) {
    NoProxyEnvironment no_proxy_env;
    FakeServer server;  // HTTPS with the test authority
    server.reply_json("POST", "/api/pair", R"({"token":"  tok-1 ","device":"x"})");
    phone::SyncTransport transport = no_proxy();
    transport.ca_file = server.ca_file();

    const auto token =
        pair_phone_request(" " + server.base_url() + "/// ", " 123456\t", "Desk \"1\"", transport);
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(*token, "  tok-1 ");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/pair");
    EXPECT_EQ(requests[0].body, R"({"code":"123456","name":"Desk \"1\""})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(requests[0].has_header("User-Agent"));
    EXPECT_FALSE(requests[0].has_header("Expect"));
    EXPECT_FALSE(requests[0].has_header("Authorization"));
}

TEST(PairingRequestTest, AnswersOtherThanATokenFailWithTheirSentence) {
    NoProxyEnvironment no_proxy_env;
    struct Case {
        Reply reply;
        std::string expected_prefix;
    };
    const std::vector<Case> cases{
        {text_reply(404, "no such code"), "Pairing failed (404 Not Found): no such code"},
        {text_reply(500, ""), "Pairing failed (500 Internal Server Error): "},
        {text_reply(799, "odd"), "Pairing failed (799 <unknown status code>): odd"},
        {text_reply(200, R"({"other":"x"})", "application/json"),
         "Invalid server response: missing field `token`"},
        {text_reply(200, R"({"token":5})", "application/json"), "Invalid server response: "},
        {text_reply(200, "<html>", "text/html"), "Invalid server response: "},
        {text_reply(200, std::string(64 * 1024 + 1, ' '), "application/json"),
         "Invalid server response: "},
        {text_reply(200, R"({"token":"a\r\nX-Injected: 1"})", "application/json"),
         "Invalid server response: the device token holds a control character"},
    };
    for (const auto& c : cases) {
        FakeServer server(FakeServer::Transport::Plain);
        server.reply("POST", "/api/pair", c.reply);
        const auto token = pair_phone_request(server.base_url(), "123456", "Desk", no_proxy());
        ASSERT_FALSE(token) << c.expected_prefix;
        EXPECT_TRUE(token.error().starts_with(c.expected_prefix)) << token.error();
        EXPECT_EQ(token.error().find("X-Injected"), std::string::npos);
    }
}

TEST(PairingRequestTest, AnUnreachableServerCouldNotBeReached) {
    NoProxyEnvironment no_proxy_env;
    std::string url;
    {
        FakeServer gone(FakeServer::Transport::Plain);
        url = gone.base_url();
    }
    const auto token = pair_phone_request(url, "123456", "Desk", no_proxy());
    ASSERT_FALSE(token);
    EXPECT_TRUE(token.error().starts_with("Could not reach server: ")) << token.error();
}

TEST(PairingRequestTest, TheServerIsCheckedBeforeTheCodeAndNothingIsSent) {
    const std::vector<std::tuple<std::string, std::string, std::string_view>> cases{
        {"", "123456", phone::kServerRequiredMessage},
        {" /// ", "12", phone::kServerRequiredMessage},
        {"http://sync.example", "12", phone::kServerNotHttpsMessage},
        {"ftp://sync.example", "123456", phone::kServerNotHttpsMessage},
        {"sync.example", "123456", phone::kServerNotHttpsMessage},
        {"http://127.0.0.1.example", "123456", phone::kServerNotHttpsMessage},
        {"https://sync.example", "12345", phone::kBadCodeMessage},
        {"https://sync.example", "1234567", phone::kBadCodeMessage},
        {"https://sync.example", "12a456", phone::kBadCodeMessage},
        {"https://sync.example", "\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6",
         phone::kBadCodeMessage},
        {"http://localhost:9", " 12 ", phone::kBadCodeMessage},
        {"http://[::1]:9", "", phone::kBadCodeMessage},
    };
    for (const auto& [server, code, expected] : cases) {
        const auto token = pair_phone_request(server, code, "Desk", no_proxy());
        ASSERT_FALSE(token) << server;
        EXPECT_EQ(token.error(), expected) << server << " " << code;
    }
}

TEST(PairingRequestTest, DeviceNamePrefersHostnameThenTheComputerName) {
    const std::string seventy(70, 'c');
    const std::string accents = std::string(59, 'a') + "\xc3\xa9\xc3\xa9";
    struct Case {
        std::optional<std::string> hostname;
        std::optional<std::string> computer;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"desk", "other", "desk"},
        {" \t", "other", "My computer"},
        {std::nullopt, " laptop ", " laptop "},
        {std::nullopt, seventy, std::string(60, 'c')},
        {std::nullopt, accents, std::string(59, 'a') + "\xc3\xa9"},
        {"\xff", "other", "other"},
        {std::nullopt, std::nullopt, "My computer"},
        {std::nullopt, "", "My computer"},
    };
    for (const auto& c : cases) {
        FakeEnvironment environment;
        if (c.hostname) {
            environment.set("HOSTNAME", *c.hostname);
        }
        EXPECT_EQ(phone::phone_device_name(environment, c.computer), c.expected);
    }
}

class PhoneCommandsTest : public ::testing::Test {
  protected:
    phone::PhoneSyncCommands commands(bool resolvable = true) {
        phone::PhoneCommandsDeps deps;
        deps.data_directory = [this, resolvable]() -> std::expected<fs::path, std::string> {
            if (!resolvable) {
                return std::unexpected(
                    std::string("Tallyfern data directory could not be created"));
            }
            return dir_.path();
        };
        deps.store = store_;
        deps.environment = std::make_shared<FakeEnvironment>(
            std::initializer_list<std::pair<const std::string, std::string>>{{"HOSTNAME", "desk"}});
        deps.transport.proxy = net::ProxyMode::None;
        return phone::PhoneSyncCommands(std::move(deps));
    }
    std::optional<std::string> stored_token() const {
        auto entry =
            store_->entry(platform::credential_target_name("gaugeway", "phone-device-token"));
        if (!entry) {
            return std::nullopt;
        }
        return std::string(entry->secret.view());
    }

    NoProxyEnvironment no_proxy_env_;
    TempDir dir_;
    std::shared_ptr<platform::MemoryCredentialStore> store_ =
        std::make_shared<platform::MemoryCredentialStore>();
    async::Runtime runtime_;
};

TEST_F(PhoneCommandsTest, PairingStoresTheTokenAndAConnectedStatusForTheServerWithoutSlashes) {
    FakeServer server(FakeServer::Transport::Plain);
    server.reply_json("POST", "/api/pair", R"({"token":"device-token"})");
    ASSERT_TRUE(phone::phone_sync_save_status(dir_.path(),
                                              {"https://old", false, "Disconnected — pair again"}));

    auto made = commands();
    const auto paired =
        runtime_.block_on(made.pair_phone(" " + server.base_url() + "// ", "654321"));
    ASSERT_TRUE(paired) << paired.error();
    const PhoneSyncStatus expected{server.base_url(), true, std::nullopt};
    EXPECT_EQ(*paired, expected);
    EXPECT_EQ(stored_token(), "device-token");
    EXPECT_EQ(read_file(dir_.path() / "phone_sync.json"), serialize_phone_sync_status(expected));
    EXPECT_EQ(runtime_.block_on(made.get_phone_sync_status()), expected);
    EXPECT_EQ(server.requests().at(0).body, R"({"code":"654321","name":"desk"})");

    // Disconnecting removes the token and keeps the server.
    const auto disconnected = runtime_.block_on(made.disconnect_phone());
    ASSERT_TRUE(disconnected);
    EXPECT_EQ(*disconnected, (PhoneSyncStatus{server.base_url(), false, std::nullopt}));
    EXPECT_EQ(stored_token(), std::nullopt);
}

TEST_F(PhoneCommandsTest, AFailedPairingLeavesTheFileAndTheTokenAsTheyWere) {
    FakeServer server(FakeServer::Transport::Plain);
    server.reply_json("POST", "/api/pair", R"({"nothing":true})");
    const PhoneSyncStatus before{"https://before", true, std::nullopt};
    ASSERT_TRUE(phone::phone_sync_save_status(dir_.path(), before));
    ASSERT_TRUE(store_->write("gaugeway", "phone-device-token", "old-token"));

    auto made = commands();
    const auto paired = runtime_.block_on(made.pair_phone(server.base_url(), "123456"));
    ASSERT_FALSE(paired);
    EXPECT_TRUE(paired.error().starts_with("Invalid server response: ")) << paired.error();
    EXPECT_EQ(phone::phone_sync_load_status(dir_.path()), before);
    EXPECT_EQ(stored_token(), "old-token");

    // A blank server means the default one, which passes the server check: the code decides.
    const auto blank = runtime_.block_on(made.pair_phone("  ", "12"));
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), phone::kBadCodeMessage);
    const auto slashes = runtime_.block_on(made.pair_phone("//", "12"));
    ASSERT_FALSE(slashes);
    EXPECT_EQ(slashes.error(), phone::kServerRequiredMessage);

    // A refusing credential store fails the pairing with its sentence.
    server.reply_json("POST", "/api/pair", R"({"token":"new"})");
    store_->set_unavailable(true);
    const auto refused = runtime_.block_on(made.pair_phone(server.base_url(), "123456"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), platform::kCredentialWriteFailed);
    store_->set_unavailable(false);
    EXPECT_EQ(phone::phone_sync_load_status(dir_.path()), before);
}

TEST_F(PhoneCommandsTest, WithoutADataDirectoryPairingAndDisconnectFailAndTheStatusIsTheDefault) {
    auto made = commands(/*resolvable=*/false);
    const auto paired = runtime_.block_on(made.pair_phone("https://sync.example", "123456"));
    ASSERT_FALSE(paired);
    EXPECT_EQ(paired.error(), "Tallyfern data directory could not be created");
    const auto disconnected = runtime_.block_on(made.disconnect_phone());
    ASSERT_FALSE(disconnected);
    EXPECT_EQ(disconnected.error(), "Tallyfern data directory could not be created");
    EXPECT_EQ(runtime_.block_on(made.get_phone_sync_status()), phone::default_phone_sync_status());
}

TEST_F(PhoneCommandsTest, DisconnectWhileNotPairedSucceedsWithTheStoredServer) {
    ASSERT_TRUE(phone::phone_sync_save_status(dir_.path(), {"https://kept", false, "old"}));
    auto made = commands();
    const auto disconnected = runtime_.block_on(made.disconnect_phone());
    ASSERT_TRUE(disconnected);
    EXPECT_EQ(*disconnected, (PhoneSyncStatus{"https://kept", false, std::nullopt}));
}

// A store that notes whether it was called on the marked main thread.
class ThreadNotingStore final : public platform::CredentialStore {
  public:
    std::expected<std::optional<platform::SecretBytes>, std::string> read(
        std::string_view service, std::string_view account) const override {
        note();
        return inner.read(service, account);
    }
    std::expected<void, std::string> remove(std::string_view service,
                                            std::string_view account) const override {
        note();
        if (refuse_removal) {
            return std::unexpected(std::string(platform::kCredentialDeleteFailed));
        }
        return inner.remove(service, account);
    }
    bool refuse_removal = false;
    mutable std::atomic<int> calls{0};
    mutable std::atomic<int> on_main{0};
    platform::MemoryCredentialStore inner;

  protected:
    std::expected<void, std::string> store(std::string_view service, std::string_view account,
                                           const platform::SecretBytes& secret) const override {
        note();
        return inner.write(service, account, secret.view());
    }

  private:
    void note() const {
        ++calls;
        on_main += platform::on_main_thread() ? 1 : 0;
    }
};

TEST_F(PhoneCommandsTest, KeyringAndFileWorkNeverRunsOnTheCallersThread) {
    FakeServer server(FakeServer::Transport::Plain);
    server.reply_json("POST", "/api/pair", R"({"token":"device-token"})");
    auto store = std::make_shared<ThreadNotingStore>();
    phone::PhoneCommandsDeps deps;
    deps.data_directory = [this] { return std::expected<fs::path, std::string>(dir_.path()); };
    deps.store = store;
    deps.transport.proxy = net::ProxyMode::None;
    phone::PhoneSyncCommands made(std::move(deps));
    // This thread plays the main thread; the commands are started from it.
    platform::mark_main_thread();
    const std::size_t broken = platform::thread_rule_violations();
    const auto paired = runtime_.block_on(made.pair_phone(server.base_url(), "123456"));
    ASSERT_TRUE(paired) << paired.error();
    EXPECT_TRUE(runtime_.block_on(made.get_phone_sync_status()).connected);

    // A token that stays in the keyring is not reported as removed, but nothing is sent on.
    store->refuse_removal = true;
    const auto kept = runtime_.block_on(made.disconnect_phone());
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(),
              "The phone was disconnected, but its device token could not be removed: " +
                  std::string(platform::kCredentialDeleteFailed));
    EXPECT_FALSE(phone::phone_sync_load_status(dir_.path()).connected);
    store->refuse_removal = false;
    EXPECT_TRUE(runtime_.block_on(made.disconnect_phone()));
    platform::mark_main_thread(false);

    EXPECT_GE(store->calls.load(), 3);
    EXPECT_EQ(store->on_main.load(), 0);
    EXPECT_EQ(platform::thread_rule_violations(), broken);
}

}  // namespace
}  // namespace tallyfern::testing
