#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "model/snapshot.hpp"
#include "model/timestamp.hpp"

namespace tallyfern::bench {

// A cached reading as the benchmarks seed it: one session window and thirty priced days.
inline ProviderSnapshot cached_snapshot(std::string_view id) {
    ProviderSnapshot s;
    s.provider_id = std::string(id);
    s.plan = "Pro";
    QuotaWindow q;
    q.id = "session";
    q.label = "Session";
    q.used_percent = 42;
    s.quotas.push_back(q);
    for (int day = 1; day <= 30; ++day) {
        DailyUsage d;
        char date[16];
        std::snprintf(date, sizeof(date), "2026-11-%02d", day);
        d.date = date;
        d.tokens = 100'000U * static_cast<unsigned>(day);
        d.estimated_cost_usd = 0.5 * day;
        d.estimate_complete = true;
        s.usage.daily.push_back(d);
    }
    s.refreshed_at = Timestamp::from_unix_seconds(1'795'000'000);
    return s;
}

}  // namespace tallyfern::bench
