// The desktop program with one test provider in place of the real ones, so that it starts in a
// test home without any provider's credentials or services. With TALLYFERN_TEST_READING set the
// provider's refresh answers a fixed reading (a session window at 42 %), else it is offline.

#include <chrono>
#include <memory>
#include <optional>

#include "app_test_provider.hpp"
#include "platform/environment.hpp"
#include "shell/run.hpp"

namespace {

std::optional<tallyfern::ProviderSnapshot> test_reading() {
    if (!tallyfern::platform::ProcessEnvironment{}.get("TALLYFERN_TEST_READING")) {
        return std::nullopt;
    }
    tallyfern::ProviderSnapshot snapshot;
    snapshot.provider_id = "codex";
    snapshot.plan = "Plus";
    tallyfern::QuotaWindow session;
    session.id = "session";
    session.label = "Session";
    session.used_percent = 42;
    session.period_seconds = 5 * 3600;
    session.resets_at =
        tallyfern::Timestamp::from_sys(std::chrono::system_clock::now() + std::chrono::hours(2));
    snapshot.quotas.push_back(session);
    return snapshot;
}

}  // namespace

int main(int argc, char** argv) {
    tallyfern::shell::RunOptions options;
    options.constructors = {
        {"codex",
         [reading = test_reading()](const tallyfern::app::ProviderDeps&)
             -> std::expected<tallyfern::app::ProviderList, std::string> {
             return tallyfern::app::ProviderList{
                 std::make_shared<tallyfern::testing::AppTestProvider>("codex", reading)};
         }}};
    return tallyfern::shell::start_app(argc, argv, std::move(options));
}
