#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "service/detection.hpp"
#include "service/startup.hpp"
#include "service/startup_settings.hpp"
#include "settings/settings_service.hpp"
#include "support/refresh_fixture.hpp"
#include "support/refresh_ports.hpp"

namespace tallyfern::testing {
namespace {

using service::ProbeResult;

class StartupTest : public RefreshFixture {
  protected:
    service::RefreshApp app() {
        service::RefreshApp a;
        a.service = service_;
        a.settings = settings_;
        a.events = std::make_shared<RecordingEvents>(journal_);
        a.tray = std::make_shared<RecordingTray>(journal_);
        a.phone = std::make_shared<RecordingPhone>(journal_);
        return a;
    }
    void run_startup() {
        await(runtime().spawn(service::run_startup_credential_detection(app(), settings_)));
    }

    Journal journal_;
    std::shared_ptr<FakeSettings> settings_ = std::make_shared<FakeSettings>(journal_);
};

TEST_F(StartupTest, ProbesRunSideBySideEachUnderTheLimit) {
    auto first = provider("first");
    auto slow = provider("slow");
    slow->detect_gate = std::make_shared<Gate>();  // hangs until the test ends
    // The first probe answers only once the second has started, so the probes must run together.
    first->before_detect = [gate = slow->detect_gate] { gate->wait_arrivals(1); };
    auto no = provider("no");
    no->detected = false;
    auto boom = provider("boom");
    boom->detect_throws = true;
    load();

    const auto results = await(runtime().spawn(service::detect_providers(
        service_->registry_handle(), {"first", "slow", "ghost", "no", "boom"}, 1s)));
    EXPECT_EQ(results, (service::ProbeResults{{"first", ProbeResult::Detected},
                                              {"slow", ProbeResult::Failed},
                                              {"no", ProbeResult::NotDetected},
                                              {"boom", ProbeResult::Failed}}));
    EXPECT_EQ(log_count("[WARN] [providers] credential probe for slow reached its time limit"), 1);
    EXPECT_EQ(log_count("[WARN] [providers] credential probe worker for boom stopped unexpectedly"),
              1);
    EXPECT_EQ(log_count("ghost"), 0);
    EXPECT_EQ(log_count("credential probe"), 2);
}

TEST_F(StartupTest, NewlyDetectedProvidersAreEnabledAnnouncedThenRefreshed) {
    std::vector<std::shared_ptr<ScriptedProvider>> refreshed;
    for (const char* id : {"a", "b", "c"}) {
        auto p = provider(id);
        p->before_refresh = [this, id = std::string(id)](int) {
            const bool free = settings_->update_lock.try_lock().has_value();
            journal_.add("refresh " + id + (free ? "" : " under the lock"));
        };
    }
    provider("d")->detected = false;
    load(10s, settings_);
    settings_->set_enabled({"c"});
    settings_->plan = {"a", "b", "c", "d"};

    run_startup();

    const auto entries = journal_.entries();
    ASSERT_EQ(entries.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + 5),
              (std::vector<std::string>{"lock", "apply", "tray 3", "settings-state r7", "unlock"}));
    std::vector<std::string> batch(entries.begin() + 5, entries.begin() + 9);
    std::sort(batch.begin(), batch.end());
    EXPECT_EQ(batch,
              (std::vector<std::string>{"refresh a", "refresh b", "usage-state", "usage-state"}));
    EXPECT_EQ(std::vector<std::string>(entries.begin() + 9, entries.end()),
              (std::vector<std::string>{"usage-state", "tray 3"}));

    EXPECT_EQ(log_count("[INFO] [config] startup credential detection began"), 1);
    EXPECT_EQ(log_count("[INFO] [config] startup credential detection completed (3 detected, 2 "
                        "newly enabled)"),
              1);
    EXPECT_EQ(log_count("batch start (2 providers, reason=ProviderEnabled)"), 1);
    EXPECT_FALSE(service_->last_full_refresh_at());
    EXPECT_FALSE(refresh_service_provider_state(*service_, "a").error);
}

TEST_F(StartupTest, NothingNewlyEnabledStillAnnouncesTheSettings) {
    provider("a");
    load(10s, settings_);
    settings_->set_enabled({"a"});
    settings_->plan = {"a"};

    run_startup();

    EXPECT_EQ(journal_.entries(),
              (std::vector<std::string>{"lock", "apply", "tray 1", "settings-state r7", "unlock"}));
    EXPECT_EQ(log_count("startup credential detection completed (1 detected, 0 newly enabled)"), 1);
    EXPECT_EQ(log_count("batch start"), 0);
}

TEST_F(StartupTest, RejectedDetectionEndsTheTaskQuietly) {
    provider("a");
    load(10s, settings_);
    settings_->plan = {"a"};
    settings_->reject_detection = true;

    run_startup();

    EXPECT_EQ(journal_.entries(), (std::vector<std::string>{"lock", "apply", "unlock"}));
    EXPECT_EQ(log_count("[ERROR] [config] startup credential detection could not be applied"), 1);
    EXPECT_EQ(log_count("batch start"), 0);
    EXPECT_TRUE(settings_->update_lock.try_lock());
}

// The start-up task against the settings service itself, on a fresh database: the detected
// provider is enabled and refreshed; the undetected fallback provider is switched off.
TEST_F(StartupTest, FreshInstallEnablesWhatTheSettingsServiceAccepts) {
    provider("a")->fallback = false;
    provider("b")->detected = false;
    auto loaded = settings::settings_load_at_startup(storage_, registry());
    ASSERT_TRUE(loaded);
    load(10s, loaded->service);
    auto view = std::make_shared<service::SettingsServiceView>(loaded->service, nullptr);
    auto detection = std::make_shared<service::SettingsServiceDetection>(
        loaded->service, loaded->detection_context());
    service::RefreshApp a = app();
    a.settings = view;

    await(runtime().spawn(service::run_startup_credential_detection(a, detection)));

    EXPECT_EQ(loaded->service->enabled_provider_ids(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(log_count("startup credential detection completed (1 detected, 1 newly enabled)"), 1);
    EXPECT_EQ(providers_[0]->calls(), 1);
    EXPECT_EQ(providers_[1]->calls(), 0);
    EXPECT_EQ(refresh_service_provider_state(*service_, "a").source, SnapshotSource::Live);
    EXPECT_TRUE(loaded->service->update_lock().try_lock());
    const auto entries = journal_.entries();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0], "tray 2");
    EXPECT_EQ(entries[1].rfind("settings-state", 0), 0u);
}

}  // namespace
}  // namespace tallyfern::testing
