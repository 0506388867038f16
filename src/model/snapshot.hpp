#pragma once

// A provider's reading after a refresh: quota windows, value and status metrics, notices and
// the local usage history, with their JSON forms (declared below, so json::read_text and
// json::write_text take them whole or in part).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/json_read.hpp"
#include "model/timestamp.hpp"

namespace tallyfern {

// How a quota window's amount is shown.
enum class QuotaFormat : std::uint8_t { Percent, Dollars, Count };

struct QuotaWindow {
    std::string id;
    std::string label;
    double used_percent = 0;  // 0..100 scale, not bounded here
    std::optional<Timestamp> resets_at;
    std::uint64_t period_seconds = 0;
    QuotaFormat format = QuotaFormat::Percent;
    std::optional<double> used_value;
    std::optional<double> limit_value;
    std::optional<std::string> unit;  // absent and empty differ
    bool estimated = false;
    std::optional<std::string> source_note;

    friend bool operator==(const QuotaWindow&, const QuotaWindow&) = default;
};

enum class ValueKind : std::uint8_t { Count, Dollars };

struct MetricValue {
    double number = 0;
    ValueKind kind = ValueKind::Count;
    std::optional<std::string> label;
    bool estimated = false;

    friend bool operator==(const MetricValue&, const MetricValue&) = default;
};

struct ValueMetric {
    std::string id;
    std::string label;
    std::vector<MetricValue> values;
    std::vector<Timestamp> expiries_at;  // no order that readers rely on

    friend bool operator==(const ValueMetric&, const ValueMetric&) = default;
};

enum class StatusTone : std::uint8_t { Neutral, Positive, Warning, Danger };

struct StatusMetric {
    std::string id;
    std::string label;
    std::string text;
    StatusTone tone = StatusTone::Neutral;
    std::optional<std::string> subtitle;

    friend bool operator==(const StatusMetric&, const StatusMetric&) = default;
};

enum class NoticeTone : std::uint8_t { Info, Warning };

struct ProviderNotice {
    std::string id;
    std::string title;
    std::string message;
    NoticeTone tone = NoticeTone::Info;

    friend bool operator==(const ProviderNotice&, const ProviderNotice&) = default;
};

struct ModelUsageVariant {
    std::string model;
    std::uint64_t total_tokens = 0;
    std::optional<double> cost_usd;

    friend bool operator==(const ModelUsageVariant&, const ModelUsageVariant&) = default;
};

struct ModelUsageEntry {
    std::string model;
    std::uint64_t total_tokens = 0;
    std::optional<double> cost_usd;
    std::optional<std::vector<ModelUsageVariant>> variants;  // absent and empty differ

    friend bool operator==(const ModelUsageEntry&, const ModelUsageEntry&) = default;
};

struct ModelUsageBreakdown {
    std::vector<ModelUsageEntry> models;
    std::string source_note;

    friend bool operator==(const ModelUsageBreakdown&, const ModelUsageBreakdown&) = default;
};

struct UsagePeriod {
    std::uint64_t tokens = 0;
    std::optional<double> estimated_cost_usd;
    bool cost_estimated = true;
    bool estimate_complete = false;
    std::optional<ModelUsageBreakdown> model_breakdown;
    std::vector<std::string> unknown_models;

    friend bool operator==(const UsagePeriod&, const UsagePeriod&) = default;
};

struct DailyUsage {
    std::string date;  // YYYY-MM-DD local date, not checked
    std::uint64_t tokens = 0;
    std::optional<double> estimated_cost_usd;
    bool estimate_complete = false;

    friend bool operator==(const DailyUsage&, const DailyUsage&) = default;
};

struct UsageHistory {
    std::optional<UsagePeriod> today;
    std::optional<UsagePeriod> yesterday;
    std::optional<UsagePeriod> last_30_days;
    std::vector<DailyUsage> daily;
    std::vector<std::string> unknown_models;

    friend bool operator==(const UsageHistory&, const UsageHistory&) = default;
};

struct ProviderSnapshot {
    std::string provider_id;
    std::optional<std::string> plan;
    std::vector<QuotaWindow> quotas;
    std::vector<ValueMetric> value_metrics;
    std::vector<StatusMetric> status_metrics;
    std::vector<ProviderNotice> notices;
    UsageHistory usage;
    std::vector<std::string> warnings;
    Timestamp refreshed_at;

    friend bool operator==(const ProviderSnapshot&, const ProviderSnapshot&) = default;
};

// The stored payload form: compact JSON, read all or nothing.
[[nodiscard]] json::Result<ProviderSnapshot> read_provider_snapshot(std::string_view text);
std::string write_provider_snapshot(const ProviderSnapshot& snapshot);

}  // namespace tallyfern

namespace tallyfern::json {

template <>
struct EnumSpellings<QuotaFormat> {
    static constexpr std::array<std::string_view, 3> spellings{"percent", "dollars", "count"};
};
template <>
struct EnumSpellings<ValueKind> {
    static constexpr std::array<std::string_view, 2> spellings{"count", "dollars"};
};
template <>
struct EnumSpellings<StatusTone> {
    static constexpr std::array<std::string_view, 4> spellings{"neutral", "positive", "warning",
                                                               "danger"};
};
template <>
struct EnumSpellings<NoticeTone> {
    static constexpr std::array<std::string_view, 2> spellings{"info", "warning"};
};

template <>
struct RecordTraits<QuotaWindow> {
    static constexpr std::string_view name = "QuotaWindow";
    static constexpr auto fields = std::tuple{
        required("id", &QuotaWindow::id),
        required("label", &QuotaWindow::label),
        required("usedPercent", &QuotaWindow::used_percent),
        defaulted("resetsAt", &QuotaWindow::resets_at),
        required("periodSeconds", &QuotaWindow::period_seconds),
        defaulted("format", &QuotaWindow::format),
        defaulted("usedValue", &QuotaWindow::used_value),
        defaulted("limitValue", &QuotaWindow::limit_value),
        defaulted("unit", &QuotaWindow::unit).omit_if_absent(),
        defaulted("estimated", &QuotaWindow::estimated),
        defaulted("sourceNote", &QuotaWindow::source_note).omit_if_absent(),
    };
};

template <>
struct RecordTraits<MetricValue> {
    static constexpr std::string_view name = "MetricValue";
    static constexpr auto fields = std::tuple{
        required("number", &MetricValue::number),
        required("kind", &MetricValue::kind),
        defaulted("label", &MetricValue::label).omit_if_absent(),
        defaulted("estimated", &MetricValue::estimated),
    };
};

template <>
struct RecordTraits<ValueMetric> {
    static constexpr std::string_view name = "ValueMetric";
    static constexpr auto fields = std::tuple{
        required("id", &ValueMetric::id),
        required("label", &ValueMetric::label),
        required("values", &ValueMetric::values),
        defaulted("expiriesAt", &ValueMetric::expiries_at),
    };
};

template <>
struct RecordTraits<StatusMetric> {
    static constexpr std::string_view name = "StatusMetric";
    static constexpr auto fields = std::tuple{
        required("id", &StatusMetric::id),
        required("label", &StatusMetric::label),
        required("text", &StatusMetric::text),
        defaulted("tone", &StatusMetric::tone),
        defaulted("subtitle", &StatusMetric::subtitle).omit_if_absent(),
    };
};

template <>
struct RecordTraits<ProviderNotice> {
    static constexpr std::string_view name = "ProviderNotice";
    static constexpr auto fields = std::tuple{
        required("id", &ProviderNotice::id),
        required("title", &ProviderNotice::title),
        required("message", &ProviderNotice::message),
        required("tone", &ProviderNotice::tone),
    };
};

template <>
struct RecordTraits<ModelUsageVariant> {
    static constexpr std::string_view name = "ModelUsageVariant";
    static constexpr auto fields = std::tuple{
        required("model", &ModelUsageVariant::model),
        required("totalTokens", &ModelUsageVariant::total_tokens),
        defaulted("costUsd", &ModelUsageVariant::cost_usd),
    };
};

template <>
struct RecordTraits<ModelUsageEntry> {
    static constexpr std::string_view name = "ModelUsageEntry";
    static constexpr auto fields = std::tuple{
        required("model", &ModelUsageEntry::model),
        required("totalTokens", &ModelUsageEntry::total_tokens),
        defaulted("costUsd", &ModelUsageEntry::cost_usd),
        defaulted("variants", &ModelUsageEntry::variants).omit_if_absent(),
    };
};

template <>
struct RecordTraits<ModelUsageBreakdown> {
    static constexpr std::string_view name = "ModelUsageBreakdown";
    static constexpr auto fields = std::tuple{
        required("models", &ModelUsageBreakdown::models),
        required("sourceNote", &ModelUsageBreakdown::source_note),
    };
};

template <>
struct RecordTraits<UsagePeriod> {
    static constexpr std::string_view name = "UsagePeriod";
    static constexpr auto fields = std::tuple{
        required("tokens", &UsagePeriod::tokens),
        defaulted("estimatedCostUsd", &UsagePeriod::estimated_cost_usd),
        defaulted("costEstimated", &UsagePeriod::cost_estimated),
        required("estimateComplete", &UsagePeriod::estimate_complete),
        defaulted("modelBreakdown", &UsagePeriod::model_breakdown),
        defaulted("unknownModels", &UsagePeriod::unknown_models),
    };
};

template <>
struct RecordTraits<DailyUsage> {
    static constexpr std::string_view name = "DailyUsage";
    static constexpr auto fields = std::tuple{
        required("date", &DailyUsage::date),
        required("tokens", &DailyUsage::tokens),
        defaulted("estimatedCostUsd", &DailyUsage::estimated_cost_usd),
        required("estimateComplete", &DailyUsage::estimate_complete),
    };
};

template <>
struct RecordTraits<UsageHistory> {
    static constexpr std::string_view name = "UsageHistory";
    static constexpr auto fields = std::tuple{
        defaulted("today", &UsageHistory::today),
        defaulted("yesterday", &UsageHistory::yesterday),
        defaulted("last30Days", &UsageHistory::last_30_days),
        required("daily", &UsageHistory::daily),
        required("unknownModels", &UsageHistory::unknown_models),
    };
};

template <>
struct RecordTraits<ProviderSnapshot> {
    static constexpr std::string_view name = "ProviderSnapshot";
    static constexpr auto fields = std::tuple{
        required("providerId", &ProviderSnapshot::provider_id),
        defaulted("plan", &ProviderSnapshot::plan),
        required("quotas", &ProviderSnapshot::quotas),
        defaulted("valueMetrics", &ProviderSnapshot::value_metrics),
        defaulted("statusMetrics", &ProviderSnapshot::status_metrics),
        defaulted("notices", &ProviderSnapshot::notices),
        required("usage", &ProviderSnapshot::usage),
        required("warnings", &ProviderSnapshot::warnings),
        required("refreshedAt", &ProviderSnapshot::refreshed_at),
    };
};

}  // namespace tallyfern::json
