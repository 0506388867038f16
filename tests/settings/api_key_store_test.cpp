// The API-key store: where a key comes from, its status, saving and clearing, and the
// credential store failing.

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "settings/api_key_store.hpp"
#include "settings/key_text.hpp"
#include "support/fakes.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::settings {
namespace {

using platform::MemoryCredentialStore;
using testing::FakeEnvironment;
using testing::TempDir;
using testing::TempHome;

constexpr const char* kZaiFile = ".config/tallyfern/zai.json";
constexpr const char* kZaiSecondFile = ".config/zai/key.json";

std::optional<std::string> text_of(const std::optional<SecretBytes>& key) {
    if (!key) {
        return std::nullopt;
    }
    return std::string(key->view());
}

class ApiKeyStoreTest : public ::testing::Test {
  protected:
    ApiKeyStoreTest() {
        environment_->set("HOME", home_.path().string());
        log_path_ = log_dir_.path() / "test.log";
        log::log_install_for_testing(log_path_, log::Level::Info);
    }
    ~ApiKeyStoreTest() override { log::log_install_for_testing({}, log::Level::Info); }

    ApiKeySources sources() const { return ApiKeySources{credentials_, environment_}; }
    ApiKeyStore store(std::string_view id = "zai") const {
        return *api_key_store_for_provider(id, sources());
    }
    void save_raw(std::string_view id, std::string_view bytes) const {
        ASSERT_TRUE(credentials_->write(kApiKeyService, id, bytes).has_value());
    }
    std::optional<std::string> saved_raw(std::string_view id) const {
        const auto entry =
            credentials_->entry(platform::credential_target_name(kApiKeyService, id));
        if (!entry) {
            return std::nullopt;
        }
        return std::string(entry->secret.view());
    }
    std::string log_text() const { return testing::read_file(log_path_); }

    TempHome home_;
    TempDir log_dir_;
    std::filesystem::path log_path_;
    std::shared_ptr<FakeEnvironment> environment_ = std::make_shared<FakeEnvironment>();
    std::shared_ptr<MemoryCredentialStore> credentials_ = std::make_shared<MemoryCredentialStore>();
};

TEST_F(ApiKeyStoreTest, SourcePrecedenceAndStatus) {
    const std::string large(kMaxKeyFileBytes + 1, 'a');
    const struct {
        const char* name;
        std::map<std::string, std::string> files;
        std::map<std::string, std::string> variables;
        std::optional<std::string> saved;
        std::optional<std::string> key;
        ApiKeyStatus status;
    } cases[] = {
        {"nothing anywhere", {}, {}, {}, {}, ApiKeyStatus::NotSet},
        {"environment only",
         {},
         {{"ZAI_API_KEY", " env-key "}},
         {},
         "env-key",
         ApiKeyStatus::FromEnvironment},
        {"first variable wins",
         {},
         {{"GLM_API_KEY", "glm"}, {"ZAI_API_KEY", "zai"}},
         {},
         "zai",
         ApiKeyStatus::FromEnvironment},
        {"blank variable is passed over",
         {},
         {{"ZAI_API_KEY", "  \t "}, {"GLM_API_KEY", "glm"}},
         {},
         "glm",
         ApiKeyStatus::FromEnvironment},
        {"file wins over environment",
         {{kZaiFile, R"({"apiKey":"file-key"})"}},
         {{"ZAI_API_KEY", "env"}},
         {},
         "file-key",
         ApiKeyStatus::FromConfig},
        {"member of another kind is passed over",
         {{kZaiFile, R"({"apiKey":12,"api_key":null,"key":" k2 "})"}},
         {},
         {},
         "k2",
         ApiKeyStatus::FromConfig},
        {"blank first member ends that file",
         {{kZaiFile, R"({"apiKey":"  ","key":"k2"})"}, {kZaiSecondFile, "plain-key\n"}},
         {},
         {},
         "plain-key",
         ApiKeyStatus::FromConfig},
        {"plain text loses its line feed",
         {{kZaiFile, "text-key\n"}},
         {},
         {},
         "text-key",
         ApiKeyStatus::FromConfig},
        {"escapes are decoded",
         {{kZaiFile, R"({"key":"a\u0062c\/d"})"}},
         {},
         {},
         "abc/d",
         ApiKeyStatus::FromConfig},
        {"brace without JSON is not plain text",
         {{kZaiFile, "{not json"}},
         {{"ZAI_API_KEY", "env"}},
         {},
         "env",
         ApiKeyStatus::FromEnvironment},
        {"trailing text after the object",
         {{kZaiFile, R"({"apiKey":"x"} extra)"}},
         {{"ZAI_API_KEY", "env"}},
         {},
         "env",
         ApiKeyStatus::FromEnvironment},
        {"not UTF-8",
         {{kZaiFile, "\xff\xfekey"}},
         {{"ZAI_API_KEY", "env"}},
         {},
         "env",
         ApiKeyStatus::FromEnvironment},
        {"too large",
         {{kZaiFile, large}},
         {{"ZAI_API_KEY", "env"}},
         {},
         "env",
         ApiKeyStatus::FromEnvironment},
        {"saved key only", {}, {}, "saved-key", "saved-key", ApiKeyStatus::Saved},
        {"saved key overrides",
         {{kZaiFile, "file"}},
         {{"ZAI_API_KEY", "env"}},
         " saved-key ",
         "saved-key",
         ApiKeyStatus::OverrideActive},
        {"blank saved value counts as none",
         {},
         {{"ZAI_API_KEY", "env"}},
         "   ",
         "env",
         ApiKeyStatus::FromEnvironment},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        auto environment = std::make_shared<FakeEnvironment>();
        environment->set("HOME", home.path().string());
        for (const auto& [name, value] : c.variables) {
            environment->set(name, value);
        }
        for (const auto& [path, contents] : c.files) {
            home.write_file(path, contents);
        }
        auto credentials = std::make_shared<MemoryCredentialStore>();
        if (c.saved) {
            ASSERT_TRUE(credentials->write(kApiKeyService, "zai", *c.saved).has_value());
        }
        const ApiKeyStore zai = *api_key_store_for_provider("zai", {credentials, environment});

        const auto key = zai.read();
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(text_of(*key), c.key);
        EXPECT_EQ(zai.has_key(), c.key.has_value());
        EXPECT_EQ(zai.status(), c.status);
    }
}

TEST_F(ApiKeyStoreTest, HomeFallsBackToUserProfile) {
    TempDir profile;
    environment_->unset("HOME");
    environment_->set("USERPROFILE", profile.path().string());
    std::filesystem::create_directories(profile.path() / ".config/openrouter");
    { std::ofstream(profile.path() / ".config/openrouter/key.json") << R"({"api_key":"or-key"})"; }
    EXPECT_EQ(text_of(*store("openrouter").read()), "or-key");
    EXPECT_EQ(store("openrouter").status(), ApiKeyStatus::FromConfig);
}

TEST_F(ApiKeyStoreTest, NamedPipeInPlaceOfAFileIsPassedOver) {
    std::filesystem::create_directories(home_.path() / ".config/tallyfern");
    ASSERT_EQ(::mkfifo((home_.path() / kZaiFile).c_str(), 0600), 0);
    environment_->set("ZAI_API_KEY", "env");
    EXPECT_EQ(text_of(*store().read()), "env");
}

TEST_F(ApiKeyStoreTest, UnreadableCredentialStoreFallsBackToExternalKey) {
    save_raw("zai", "saved");
    credentials_->set_unavailable(true);

    const auto without_external = store().read();
    ASSERT_FALSE(without_external.has_value());
    EXPECT_EQ(without_external.error(), "The system keyring could not be read.");
    EXPECT_EQ(store().status().error(), "The system keyring could not be read.");
    EXPECT_EQ(log_text(), "");

    environment_->set("ZAI_API_KEY", "env-key");
    EXPECT_EQ(text_of(*store().read()), "env-key");
    EXPECT_EQ(store().status(), ApiKeyStatus::FromEnvironment);
    const std::string log = log_text();
    const std::string line =
        "[WARN] [auth:zai] system credential store unavailable; using external API key source "
        "(The system keyring could not be read.)";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_NE(log.find(line, log.find(line) + 1), std::string::npos) << "one line per call";
}

TEST_F(ApiKeyStoreTest, SavedKeyThatIsNotUtf8) {
    save_raw("zai", "\xc3\x28");
    EXPECT_EQ(store().read().error(), "The saved API key has an unsupported encoding.");
    EXPECT_EQ(store().status().error(), "The saved API key has an unsupported encoding.");
    environment_->set("ZAI_API_KEY", "env-key");
    EXPECT_EQ(text_of(*store().read()), "env-key");
    EXPECT_NE(log_text().find("(The saved API key has an unsupported encoding.)"),
              std::string::npos);
}

TEST_F(ApiKeyStoreTest, SaveAndClear) {
    const ApiKeyStore kimi = store("kimi");
    ASSERT_TRUE(kimi.save("  abc  ").has_value());
    EXPECT_EQ(saved_raw("kimi"), "abc");
    EXPECT_EQ(kimi.status(), ApiKeyStatus::Saved);

    EXPECT_EQ(kimi.save(" \n ").error(), "Enter an API key before saving.");
    EXPECT_EQ(saved_raw("kimi"), "abc");

    ASSERT_TRUE(kimi.clear().has_value());
    EXPECT_EQ(saved_raw("kimi"), std::nullopt);
    EXPECT_TRUE(kimi.clear().has_value()) << "clearing nothing succeeds";
    EXPECT_EQ(kimi.status(), ApiKeyStatus::NotSet);

    credentials_->set_unavailable(true);
    EXPECT_EQ(kimi.save("abc").error(), "The system keyring could not be updated.");
    EXPECT_EQ(kimi.clear().error(), "The system keyring item could not be removed.");
}

TEST_F(ApiKeyStoreTest, ProviderWrappersMapFailures) {
    const ApiKeyStore minimax = store("minimax");
    const auto blank = api_key_store_save_minimax(minimax, "   ");
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error().variant, MiniMaxError::MissingKey);
    ASSERT_TRUE(api_key_store_save_minimax(minimax, " k ").has_value());
    EXPECT_EQ(saved_raw("minimax"), "k");
    EXPECT_EQ(log_text(), "");

    credentials_->set_unavailable(true);
    EXPECT_EQ(api_key_store_save_minimax(minimax, "k").error().variant, MiniMaxError::KeyStorage);
    EXPECT_EQ(api_key_store_clear_minimax(minimax).error().variant, MiniMaxError::KeyStorage);
    EXPECT_EQ(api_key_store_clear_zai(store("zai")).error().variant, ZaiError::KeyStorage);
    const std::string log = log_text();
    EXPECT_NE(log.find("[WARN] [auth:minimax] system credential store write failed\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[WARN] [auth:minimax] system credential store delete failed\n"),
              std::string::npos);
    EXPECT_NE(log.find("[WARN] [auth:zai] system credential store delete failed\n"),
              std::string::npos);
    EXPECT_EQ(log.find("The system keyring"), std::string::npos);
}

// A store that fails every operation with a cause of its choosing, as a keyring service would.
class RefusingStore final : public platform::CredentialStore {
  public:
    explicit RefusingStore(std::string cause) : cause_(std::move(cause)) {}
    [[nodiscard]] std::expected<std::optional<SecretBytes>, std::string> read(
        std::string_view, std::string_view) const override {
        report_failure("read", cause_);
        return std::unexpected(std::string(platform::kCredentialReadFailed));
    }

  protected:
    [[nodiscard]] std::expected<void, std::string> store(std::string_view, std::string_view,
                                                         const SecretBytes&) const override {
        report_failure("write", cause_);
        return std::unexpected(std::string(platform::kCredentialWriteFailed));
    }

  private:
    std::string cause_;
};

TEST_F(ApiKeyStoreTest, CredentialStoreFailuresLogTheirCauseRedactedAndNeverTheKey) {
    constexpr std::string_view kKey = "sk-or-v1-4f1c9e27b8a05d63";
    const auto logged = logged_credential_store(std::make_unique<RefusingStore>(
        "The name org.freedesktop.secrets was not provided by any .service files "
        "(password=hunter2-keyring-pass)"));
    const ApiKeyStore openrouter =
        *api_key_store_for_provider("openrouter", ApiKeySources{logged, environment_});

    EXPECT_EQ(openrouter.save(kKey).error(), "The system keyring could not be updated.");
    // Reading again and again for the same cause writes it once.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(openrouter.read_saved().has_value());
    }
    const std::string log = log_text();
    EXPECT_NE(log.find("[WARN] [keyring] system credential store write failed: The name "
                       "org.freedesktop.secrets was not provided by any .service files"),
              std::string::npos)
        << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_NE(log.find("system credential store read failed: The name"), std::string::npos);
    EXPECT_EQ(log.find(kKey), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter2-keyring-pass"), std::string::npos) << log;

    // The in-memory store names why it failed as well.
    auto memory = std::make_unique<MemoryCredentialStore>();
    memory->set_unavailable(true);
    const auto unavailable = logged_credential_store(std::move(memory));
    EXPECT_FALSE(unavailable->remove(kApiKeyService, "zai").has_value());
    EXPECT_NE(log_text().find("[WARN] [keyring] system credential store remove failed: the store "
                              "is set to be unavailable"),
              std::string::npos)
        << log_text();
}

TEST(KeyDocument, ReadsOnlyWellFormedObjects) {
    const auto key_of = [](std::string_view text) -> std::optional<std::string> {
        KeyDocumentResult found = find_key_member(text, {"apiKey", "api_key", "key"});
        if (found.kind != KeyDocument::Key) {
            return std::nullopt;
        }
        return std::string(found.text.view());
    };
    EXPECT_EQ(key_of(R"({"other":{"apiKey":"nested"},"key":"top"})"), "top");
    EXPECT_EQ(key_of(R"({"apiKey":"first","apiKey":"last"})"), "last");
    EXPECT_EQ(key_of(R"({"key":"\ud83d\ude00"})"), "\xf0\x9f\x98\x80");
    EXPECT_EQ(key_of(R"({"key":"\ud83d"})"), std::nullopt);
    EXPECT_EQ(key_of("{\"key\":\"a\tb\"}"), std::nullopt);
    EXPECT_EQ(key_of(R"({"key":"x",})"), std::nullopt);
    EXPECT_EQ(key_of(R"({"n":01,"key":"x"})"), std::nullopt);
    EXPECT_EQ(key_of(R"({"n":[1,-2.5e3,true,null],"key":"x"})"), "x");
    EXPECT_EQ(find_key_member(R"({"n":1})", {"key"}).kind, KeyDocument::NoKey);
    const std::string deep = "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}";
    EXPECT_EQ(find_key_member(deep, {"key"}).kind, KeyDocument::NotAnObject);
}

}  // namespace
}  // namespace tallyfern::settings
