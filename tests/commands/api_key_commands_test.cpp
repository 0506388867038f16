#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "command_fixture.hpp"
#include "commands/api_key_commands.hpp"
#include "commands/command_args.hpp"
#include "settings/api_key_store.hpp"
#include "support/fakes.hpp"

namespace tallyfern::testing {
namespace {

using nlohmann::json;

// A provider that takes an API key, stored in an in-memory credential store or found in the
// environment variable TEST_API_KEY.
class KeyedProvider final : public providers::UsageProvider {
  public:
    KeyedProvider(std::string id, settings::ApiKeySources sources,
                  std::shared_ptr<const platform::Clock> clock)
        : id_(id),
          store_(
              settings::api_key_store_new(std::move(id), {"TEST_API_KEY"}, {}, std::move(sources))),
          clock_(std::move(clock)) {}

    ProviderDescriptor descriptor() const override {
        ProviderDescriptor d;
        d.id = id_;
        d.display_name = "Keyed " + id_;
        d.short_name = id_;
        d.fallback_enabled = true;
        d.metrics.push_back(
            metric_descriptor_new(id_ + ".session", "Session", QuotaSource{"session", true}, true,
                                  true, MetricSection::AlwaysVisible, false, "S", std::nullopt));
        return d;
    }
    bool detect_credentials() const override { return store_.has_key(); }
    std::expected<ProviderSnapshot, ProviderError> fetch_snapshot() const override {
        return good_snapshot(id_, "fetch", clock_->now());
    }
    providers::RefreshOutcome refresh() const override {
        ++refreshes;
        return live(good_snapshot(id_, "keyed", clock_->now()));
    }
    bool accepts_api_key() const override { return true; }
    providers::ApiKeyStateResult api_key_state() const override {
        if (status_unreadable) {
            return std::unexpected(ProviderError{ProviderErrorKind::CredentialStorage,
                                                 "The Keyed API key could not be read.", false});
        }
        auto status = store_.status();
        if (!status) {
            return std::unexpected(
                ProviderError{ProviderErrorKind::CredentialStorage, status.error(), false});
        }
        return std::optional<ApiKeyStatus>(*status);
    }
    std::expected<void, ProviderError> save_api_key(std::string_view key) const override {
        if (key.find_first_not_of(" \t") == std::string_view::npos) {
            return std::unexpected(ProviderError{ProviderErrorKind::Authentication,
                                                 "Add a Keyed API key in Customize.", false});
        }
        if (auto saved = store_.save(key); !saved) {
            return std::unexpected(
                ProviderError{ProviderErrorKind::CredentialStorage, saved.error(), false});
        }
        if (unreadable_after_change) {
            status_unreadable = true;
        }
        return {};
    }
    std::expected<void, ProviderError> clear_api_key() const override {
        if (auto cleared = store_.clear(); !cleared) {
            return std::unexpected(
                ProviderError{ProviderErrorKind::CredentialStorage, cleared.error(), false});
        }
        return {};
    }

    mutable std::atomic<int> refreshes{0};
    mutable std::atomic<bool> status_unreadable{false};
    bool unreadable_after_change = false;

  private:
    std::string id_;
    settings::ApiKeyStore store_;
    std::shared_ptr<const platform::Clock> clock_;
};

class ApiKeyCommandsTest : public CommandFixture {
  protected:
    // Registers the keyed provider "k" and the plain provider "p", then starts.
    void start_with_keyed() {
        keyed_ = std::make_shared<KeyedProvider>(
            "k", settings::ApiKeySources{credentials_, environment_}, clock_);
        plain_ = std::make_shared<ScriptedProvider>("p", clock_);
        auto built = providers::build_provider_registry({keyed_, plain_});
        ASSERT_TRUE(built);
        registry_ = *built;
        start();
    }
    std::string saved_key() const {
        const auto entry =
            credentials_->entry(platform::credential_target_name(settings::kApiKeyService, "k"));
        return entry ? std::string(entry->secret.view()) : std::string("<none>");
    }
    const ProviderLayout& layout_k() {
        current_ = settings_->current();
        for (const auto& l : current_.providers) {
            if (l.id == "k") {
                return l;
            }
        }
        static const ProviderLayout none;
        ADD_FAILURE() << "no layout k";
        return none;
    }

    std::shared_ptr<platform::MemoryCredentialStore> credentials_ =
        std::make_shared<platform::MemoryCredentialStore>();
    std::shared_ptr<FakeEnvironment> environment_ = std::make_shared<FakeEnvironment>();
    std::shared_ptr<KeyedProvider> keyed_;
    std::shared_ptr<ScriptedProvider> plain_;
    AppSettings current_;
};

TEST_F(ApiKeyCommandsTest, ASavedKeyOverridesTheEnvironmentAndItsRemovalFallsBackToIt) {
    environment_->set("TEST_API_KEY", "env-key");
    start_with_keyed();
    Answer answer = call("get_provider_api_key_state", json{{"providerId", "k"}});
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_EQ(answer.value(), (json{{"providerId", "k"}, {"status", "fromEnvironment"}}));

    const std::uint64_t detection = settings_->detection_revision();
    answer = call("save_provider_api_key", json{{"providerId", "k"}, {"apiKey", " sk-secret-1 "}});
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_EQ(answer.value(), (json{{"providerId", "k"}, {"status", "overrideActive"}}));
    EXPECT_EQ(saved_key(), "sk-secret-1");
    EXPECT_GT(settings_->detection_revision(), detection);
    EXPECT_TRUE(layout_k().detected);
    EXPECT_EQ(keyed_->refreshes.load(), 1);
    EXPECT_EQ(log_count("[INFO] [auth] API key saved for k"), 1);

    answer = call("delete_provider_api_key", json{{"providerId", "k"}});
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_EQ(answer.value(), (json{{"providerId", "k"}, {"status", "fromEnvironment"}}));
    EXPECT_EQ(saved_key(), "<none>");
    EXPECT_TRUE(layout_k().detected);
    EXPECT_EQ(keyed_->refreshes.load(), 2) << "an enabled provider is refreshed";
    EXPECT_EQ(log_count("saved API key removed for k"), 1);
    EXPECT_EQ(log_text().find("sk-secret-1"), std::string::npos);
}

TEST_F(ApiKeyCommandsTest, SavingEnablesADisabledProviderAndAnnouncesSettingsFirst) {
    start_with_keyed();
    disable({"k"});
    const Answer answer =
        call("save_provider_api_key", json{{"providerId", "k"}, {"apiKey", "x1"}});
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_EQ(answer.value(), (json{{"providerId", "k"}, {"status", "saved"}}));
    EXPECT_TRUE(layout_k().enabled);
    EXPECT_TRUE(layout_k().detected);
    EXPECT_EQ(journal_.entries(),
              (std::vector<std::string>{"tray 2", "settings-state r0", "usage-state", "tray 2"}));
}

TEST_F(ApiKeyCommandsTest, RemovingTheKeyOfADisabledProviderRefreshesNothing) {
    start_with_keyed();
    ASSERT_TRUE(
        call("save_provider_api_key", json{{"providerId", "k"}, {"apiKey", "x1"}}).resolved);
    disable({"k"});
    const std::size_t from = journal_.entries().size();
    const int refreshes = keyed_->refreshes.load();
    const Answer answer = call("delete_provider_api_key", json{{"providerId", "k"}});
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_EQ(answer.value(), (json{{"providerId", "k"}, {"status", "notSet"}}));
    const auto all = journal_.entries();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end()),
              (std::vector<std::string>{"tray 2", "settings-state r0"}));
    EXPECT_EQ(keyed_->refreshes.load(), refreshes);
    EXPECT_FALSE(layout_k().detected);
    EXPECT_FALSE(layout_k().enabled);
}

TEST_F(ApiKeyCommandsTest, RefusedChangesLeaveEverythingAsItWas) {
    start_with_keyed();
    struct Case {
        std::string command;
        json args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"save_provider_api_key", json{{"providerId", "k"}, {"apiKey", "  "}},
         "Add a Keyed API key in Customize."},
        {"save_provider_api_key", json{{"providerId", "zz"}, {"apiKey", "x"}}, "Unknown provider."},
        {"delete_provider_api_key", json{{"providerId", "zz"}}, "Unknown provider."},
        {"get_provider_api_key_state", json{{"providerId", "zz"}}, "Unknown provider."},
        {"save_provider_api_key", json{{"providerId", "p"}, {"apiKey", "x"}},
         "That provider does not accept an API key."},
        {"save_provider_api_key", json{{"providerId", "k"}, {"apiKey", 5}},
         "invalid args `apiKey` for command `save_provider_api_key`: expected a string, found an "
         "integer"},
    };
    for (const auto& c : cases) {
        const Answer answer = call(c.command, c.args);
        EXPECT_FALSE(answer.resolved) << c.command;
        EXPECT_EQ(answer.sentence(), c.expected) << c.command << " " << c.args.dump();
    }
    EXPECT_TRUE(journal_.entries().empty());
    EXPECT_EQ(saved_key(), "<none>");
    EXPECT_EQ(keyed_->refreshes.load(), 0);
    EXPECT_FALSE(layout_k().detected);

    // A provider without API-key support has no key state: null, not a failure.
    const Answer plain = call("get_provider_api_key_state", json{{"providerId", "p"}});
    ASSERT_TRUE(plain.resolved);
    EXPECT_EQ(plain.json, "null");
    // A status that cannot be read is the provider's sentence.
    keyed_->status_unreadable = true;
    EXPECT_EQ(call("get_provider_api_key_state", json{{"providerId", "k"}}).sentence(),
              "The Keyed API key could not be read.");
}

TEST_F(ApiKeyCommandsTest, AnUnconfirmedStatusAnswersTheExpectedOneWithAWarning) {
    environment_->set("TEST_API_KEY", "env-key");
    start_with_keyed();
    keyed_->unreadable_after_change = true;
    const Answer answer =
        call("save_provider_api_key", json{{"providerId", "k"}, {"apiKey", "x1"}});
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_EQ(answer.value(),
              (json{{"providerId", "k"},
                    {"status", "overrideActive"},
                    {"warning",
                     "The API key was saved securely, but Tallyfern could not finish updating "
                     "provider status. Restart Tallyfern or try again."}}));
    EXPECT_EQ(log_count("[WARN] [auth] API key status could not be confirmed after saving for k"),
              1);
    EXPECT_EQ(saved_key(), "x1");
}

TEST(ApiKeyExpectations, TheStatusAfterASaveFollowsTheStatusBefore) {
    using commands::expected_status_after_save;
    EXPECT_EQ(expected_status_after_save(ApiKeyStatus::NotSet), ApiKeyStatus::Saved);
    EXPECT_EQ(expected_status_after_save(ApiKeyStatus::FromEnvironment),
              ApiKeyStatus::OverrideActive);
    EXPECT_EQ(expected_status_after_save(ApiKeyStatus::FromConfig), ApiKeyStatus::OverrideActive);
    EXPECT_EQ(expected_status_after_save(ApiKeyStatus::Saved), ApiKeyStatus::Saved);
    EXPECT_EQ(expected_status_after_save(ApiKeyStatus::OverrideActive),
              ApiKeyStatus::OverrideActive);
    EXPECT_EQ(expected_status_after_save(std::nullopt), ApiKeyStatus::Saved);
}

TEST(ApiKeyPayload, TheKeyLeavesNoCopyInThePayload) {
    auto payload = commands::CommandPayload::json(json{{"providerId", "k"}, {"apiKey", "sk-9"}});
    auto key = commands::take_secret_arg(payload, "save_provider_api_key", "apiKey");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->view(), "sk-9");
    EXPECT_EQ(std::get<json>(payload.value)["apiKey"], "");
}

}  // namespace
}  // namespace tallyfern::testing
