#include "providers/antigravity/mapper.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <set>

#include <nlohmann/json.hpp>

#include "model/timestamp.hpp"

namespace tallyfern::providers::antigravity {

namespace {

struct Bucket {
    std::string_view bucket_id;
    std::string_view window_id;
    std::string_view label;
    std::string_view window;
    std::uint64_t period_seconds;
};

constexpr std::array<Bucket, 5> kBuckets{{
    {"gemini-5h", "geminiPro", "Session", "5h", 18'000},
    {"gemini-weekly", "geminiWeekly", "Weekly", "weekly", 604'800},
    {"gemini-argon-wtu-weekly", "argonWeekly", "Argon Weekly", "weekly", 604'800},
    {"3p-5h", "claude", "Claude", "5h", 18'000},
    {"3p-weekly", "claudeWeekly", "Claude Weekly", "weekly", 604'800},
}};

const Bucket* find_bucket(std::string_view id) {
    for (const Bucket& bucket : kBuckets) {
        if (bucket.bucket_id == id) {
            return &bucket;
        }
    }
    return nullptr;
}

bool is_text(const nlohmann::json& object, const char* key, std::string_view expected) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

}  // namespace

std::vector<QuotaWindow> antigravity_map_usage(std::string_view output) {
    const nlohmann::json report = nlohmann::json::parse(output, nullptr, false);
    if (report.is_discarded() || !report.is_object() || !is_text(report, "status", "SUCCESS")) {
        return {};
    }
    const auto command = report.find("command");
    if (command == report.end() || !command->is_object() || !is_text(*command, "name", "usage")) {
        return {};
    }
    const nlohmann::json::json_pointer groups_path("/command/data/groups");
    if (!report.contains(groups_path) || !report.at(groups_path).is_array()) {
        return {};
    }

    std::vector<QuotaWindow> windows;
    std::set<std::string_view> produced;
    for (const auto& group : report.at(groups_path)) {
        const auto buckets = group.is_object() ? group.find("buckets") : group.end();
        if (!group.is_object() || buckets == group.end() || !buckets->is_array()) {
            return {};
        }
        for (const auto& entry : *buckets) {
            const auto id = entry.is_object() ? entry.find("id") : entry.end();
            if (!entry.is_object() || id == entry.end() || !id->is_string()) {
                return {};
            }
            const Bucket* bucket = find_bucket(id->get_ref<const std::string&>());
            if (bucket == nullptr) {
                continue;
            }
            if (const auto disabled = entry.find("disabled");
                disabled != entry.end() && disabled->is_boolean() && disabled->get<bool>()) {
                continue;
            }
            const auto fraction = entry.find("remaining_fraction");
            if (fraction == entry.end() || !fraction->is_number()) {
                return {};
            }
            const double remaining = fraction->get<double>();
            if (!(remaining >= 0.0 && remaining <= 1.0)) {
                return {};
            }
            if (!is_text(entry, "window", bucket->window)) {
                return {};
            }
            if (!produced.insert(bucket->window_id).second) {
                return {};
            }
            std::optional<Timestamp> resets_at;
            if (const auto reset = entry.find("reset_time");
                reset != entry.end() && reset->is_string()) {
                auto parsed = parse_rfc3339(reset->get_ref<const std::string&>());
                if (!parsed) {
                    return {};
                }
                resets_at = *parsed;
            }
            QuotaWindow window;
            window.id = std::string(bucket->window_id);
            window.label = std::string(bucket->label);
            window.used_percent = std::round((1.0 - remaining) * 100.0);
            window.resets_at = resets_at;
            window.period_seconds = bucket->period_seconds;
            window.format = QuotaFormat::Percent;
            windows.push_back(std::move(window));
        }
    }
    return windows;
}

}  // namespace tallyfern::providers::antigravity
