// The desktop program with test providers in place of the real ones, so that it starts in a test
// home without any provider's credentials or services.
//
// By default one offline Codex test provider; with TALLYFERN_TEST_READING set its refresh answers
// a fixed reading (a session window at 42 %). TALLYFERN_TEST_PROVIDERS, a comma-separated list,
// builds those providers instead: "claude" and "codex" with their real descriptors, each refresh
// answering a fixed reading shaped as theirs (quota windows timed from the refresh, local usage
// with a 30-day history), and "openrouter" as the real API-key provider.

#include <time.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "app_test_provider.hpp"
#include "model/text.hpp"
#include "platform/environment.hpp"
#include "providers/claude/descriptor.hpp"
#include "providers/codex/mod.hpp"
#include "providers/openrouter/provider.hpp"
#include "shell/run.hpp"

namespace {

using namespace std::chrono_literals;
using tallyfern::ProviderSnapshot;
using Clock = std::chrono::system_clock;

std::optional<ProviderSnapshot> test_reading() {
    if (!tallyfern::platform::ProcessEnvironment{}.get("TALLYFERN_TEST_READING")) {
        return std::nullopt;
    }
    ProviderSnapshot snapshot;
    snapshot.provider_id = "codex";
    snapshot.plan = "Plus";
    tallyfern::QuotaWindow session;
    session.id = "session";
    session.label = "Session";
    session.used_percent = 42;
    session.period_seconds = 5 * 3600;
    session.resets_at = tallyfern::Timestamp::from_sys(Clock::now() + std::chrono::hours(2));
    snapshot.quotas.push_back(session);
    return snapshot;
}

// A provider with a real descriptor whose refresh answers the reading made for that moment.
class FixedReadingProvider final : public tallyfern::providers::UsageProvider {
  public:
    using Reading = std::function<ProviderSnapshot(Clock::time_point)>;
    FixedReadingProvider(tallyfern::ProviderDescriptor descriptor, Reading reading)
        : descriptor_(std::move(descriptor)), reading_(std::move(reading)) {}

    tallyfern::ProviderDescriptor descriptor() const override { return descriptor_; }
    bool detect_credentials() const override { return false; }
    std::expected<ProviderSnapshot, tallyfern::ProviderError> fetch_snapshot() const override {
        const Clock::time_point now = Clock::now();
        ProviderSnapshot snapshot = reading_(now);
        snapshot.refreshed_at = tallyfern::Timestamp::from_sys(now);
        return snapshot;
    }
    tallyfern::providers::RefreshOutcome refresh() const override {
        return tallyfern::providers::plain_refresh(*this);
    }

  private:
    tallyfern::ProviderDescriptor descriptor_;
    Reading reading_;
};

// A percent window of `period` that resets `left` after `now`.
tallyfern::QuotaWindow window(std::string id, std::string label, double used,
                              std::chrono::seconds period, std::chrono::seconds left,
                              Clock::time_point now) {
    tallyfern::QuotaWindow w;
    w.id = std::move(id);
    w.label = std::move(label);
    w.used_percent = used;
    w.period_seconds = static_cast<std::uint64_t>(period.count());
    w.resets_at = tallyfern::Timestamp::from_sys(now + left);
    return w;
}

// The local date `days` before `now`, as the usage history writes it.
std::string local_date(Clock::time_point now, int days) {
    const std::time_t t = Clock::to_time_t(now - std::chrono::hours(24 * days));
    std::tm local{};
    ::localtime_r(&t, &local);
    return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

tallyfern::ModelUsageEntry model(std::string name, std::uint64_t tokens, double cost) {
    tallyfern::ModelUsageEntry entry;
    entry.model = std::move(name);
    entry.total_tokens = tokens;
    entry.cost_usd = cost;
    return entry;
}

// Local usage: a 30-day history whose day `d` (0 = today) holds `tokens(d)` tokens at
// $1.50 per million, and the three periods with their model breakdowns.
tallyfern::UsageHistory usage_history(Clock::time_point now, std::string_view note,
                                      const std::function<std::uint64_t(int)>& tokens,
                                      std::string first_model, std::string second_model) {
    const auto cost = [](std::uint64_t n) { return static_cast<double>(n) * 1.5 / 1e6; };
    const auto period = [&](std::uint64_t n) {
        tallyfern::UsagePeriod p;
        p.tokens = n;
        p.estimated_cost_usd = cost(n);
        p.estimate_complete = true;
        const std::uint64_t first = n * 3 / 4;
        p.model_breakdown =
            tallyfern::ModelUsageBreakdown{{model(first_model, first, cost(first)),
                                            model(second_model, n - first, cost(n - first))},
                                           std::string(note)};
        return p;
    };
    tallyfern::UsageHistory history;
    std::uint64_t month = 0;
    for (int d = 29; d >= 0; --d) {
        const std::uint64_t n = tokens(d);
        month += n;
        history.daily.push_back({local_date(now, d), n, cost(n), true});
    }
    history.today = period(tokens(0));
    history.yesterday = period(tokens(1));
    history.last_30_days = period(month);
    return history;
}

ProviderSnapshot claude_reading(Clock::time_point now) {
    ProviderSnapshot s;
    s.provider_id = "claude";
    s.plan = "Max";
    // Four of five hours gone at 81 %: the session runs out before it resets.
    s.quotas.push_back(window("session", "Session", 81, 5h, 1h, now));
    s.quotas.push_back(window("weekly", "Weekly", 30, 7 * 24h, 4 * 24h, now));
    s.quotas.push_back(window("sonnet", "Sonnet", 12, 7 * 24h, 4 * 24h, now));
    tallyfern::ValueMetric extra;
    extra.id = "extra";
    extra.label = "Extra Usage";
    extra.values.push_back({12.4, tallyfern::ValueKind::Dollars, "spent", false});
    s.value_metrics.push_back(extra);
    s.usage = usage_history(
        now, "Estimated from local Claude Code logs.",
        [](int d) { return static_cast<std::uint64_t>(2'400'000 + 180'000 * ((d * 7) % 11)); },
        "claude-sonnet-4", "claude-haiku-4");
    return s;
}

ProviderSnapshot codex_reading(Clock::time_point now) {
    ProviderSnapshot s;
    s.provider_id = "codex";
    s.plan = "Plus";
    s.quotas.push_back(window("session", "Session", 42, 5h, 2h, now));
    // Five of seven days gone at 88 %: the week runs out a day early.
    s.quotas.push_back(window("weekly", "Weekly", 88, 7 * 24h, 2 * 24h, now));
    tallyfern::ValueMetric resets;
    resets.id = "rateLimitResets";
    resets.label = "Rate Limit Resets";
    resets.values.push_back({2, tallyfern::ValueKind::Count, std::nullopt, false});
    resets.expiries_at = {tallyfern::Timestamp::from_sys(now + 3 * 24h),
                          tallyfern::Timestamp::from_sys(now + 9 * 24h)};
    s.value_metrics.push_back(resets);
    s.usage = usage_history(
        now, "Estimated from local Codex session logs.",
        [](int d) { return static_cast<std::uint64_t>(d > 20 ? 0 : 900'000 + 150'000 * (d % 5)); },
        "gpt-5-codex", "gpt-5");
    return s;
}

using tallyfern::app::ProviderConstructor;
using tallyfern::app::ProviderList;

ProviderConstructor fixed(tallyfern::ProviderDescriptor descriptor,
                          FixedReadingProvider::Reading reading) {
    return [descriptor = std::move(descriptor), reading = std::move(reading)](
               const tallyfern::app::ProviderDeps&) -> std::expected<ProviderList, std::string> {
        return ProviderList{std::make_shared<FixedReadingProvider>(descriptor, reading)};
    };
}

// The constructors TALLYFERN_TEST_PROVIDERS names, or none when it is unset.
std::optional<tallyfern::app::ProviderConstructors> listed_providers() {
    const auto list = tallyfern::platform::ProcessEnvironment{}.get("TALLYFERN_TEST_PROVIDERS");
    if (!list) {
        return std::nullopt;
    }
    const auto builtin = tallyfern::app::builtin_provider_constructors();
    tallyfern::app::ProviderConstructors constructors;
    for (const auto part : std::views::split(std::string_view(*list), ',')) {
        const std::string id(tallyfern::trim_unicode(std::string_view(part.begin(), part.end())));
        if (id == "claude") {
            constructors[id] =
                fixed(tallyfern::providers::claude::claude_descriptor("claude", "Claude", true),
                      claude_reading);
        } else if (id == "codex") {
            constructors[id] =
                fixed(tallyfern::providers::codex::codex_descriptor(), codex_reading);
        } else if (id == "openrouter") {
            constructors[id] = builtin.at(id);
        }
    }
    return constructors;
}

}  // namespace

int main(int argc, char** argv) {
    tallyfern::shell::RunOptions options;
    if (auto listed = listed_providers()) {
        options.constructors = std::move(*listed);
    } else {
        options.constructors = {
            {"codex",
             [reading = test_reading()](
                 const tallyfern::app::ProviderDeps&) -> std::expected<ProviderList, std::string> {
                 return ProviderList{
                     std::make_shared<tallyfern::testing::AppTestProvider>("codex", reading)};
             }}};
    }
    return tallyfern::shell::start_app(argc, argv, std::move(options));
}
