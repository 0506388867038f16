#pragma once

// A small provider registry and a real database file for the settings tests.

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "model/descriptor.hpp"
#include "providers/registry.hpp"
#include "providers/usage_provider.hpp"
#include "storage/database.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::testing {

class SettingsTestProvider final : public providers::UsageProvider {
  public:
    explicit SettingsTestProvider(ProviderDescriptor descriptor)
        : descriptor_(std::move(descriptor)) {}

    ProviderDescriptor descriptor() const override { return descriptor_; }
    bool detect_credentials() const override { return false; }
    std::expected<ProviderSnapshot, ProviderError> fetch_snapshot() const override {
        return std::unexpected(ProviderError{ProviderErrorKind::Internal, "unused", false});
    }
    providers::RefreshOutcome refresh() const override { return providers::plain_refresh(*this); }
    providers::SnapshotIdentity snapshot_identity() const override { return identity; }
    bool supports_account_entries() const override { return accounts; }
    bool records_account_at_settings_load() const override { return records_at_load; }
    bool accepts_api_key() const override { return api_key; }
    std::optional<std::string> account_identity() const override { return account; }

    bool accounts = false;
    bool records_at_load = false;
    bool api_key = false;
    std::optional<std::string> account;
    providers::SnapshotIdentity identity = providers::SnapshotNotTracked{};

  private:
    ProviderDescriptor descriptor_;
};

inline MetricDescriptor pinnable_metric(const std::string& id, bool enabled, MetricSection section,
                                        bool pinned) {
    return metric_descriptor_new(id, "Quota", QuotaSource{"q", false}, true, enabled, section,
                                 pinned, "Q", std::nullopt);
}
inline MetricDescriptor plain_metric(const std::string& id, bool enabled, MetricSection section) {
    return metric_descriptor_new(id, "Row", StatusSource{"s"}, false, enabled, section, false,
                                 std::nullopt, std::nullopt);
}

inline ProviderDescriptor descriptor_with(const std::string& id, bool fallback,
                                          std::vector<MetricDescriptor> metrics) {
    ProviderDescriptor d;
    d.id = id;
    d.display_name = "Provider " + id;
    d.short_name = id.substr(0, 1);
    d.fallback_enabled = fallback;
    d.metrics = std::move(metrics);
    return d;
}

inline constexpr std::string_view kClaudeExtra = "claude@0badc0de";

// The registry of the tests, in this order:
//   claude (accounts, fallback-enabled; session pinned by default, weekly, status)
//   claude@0badc0de (an extra Claude account)
//   codex (accounts, recorded when the settings load)
//   cursor (three pinnable metrics and one that is not)
//   openrouter (API key)
struct TestRegistry {
    std::shared_ptr<SettingsTestProvider> claude;
    std::shared_ptr<SettingsTestProvider> claude_extra;
    std::shared_ptr<SettingsTestProvider> codex;
    std::shared_ptr<SettingsTestProvider> cursor;
    std::shared_ptr<SettingsTestProvider> openrouter;

    TestRegistry() {
        using S = MetricSection;
        claude = std::make_shared<SettingsTestProvider>(
            descriptor_with("claude", true,
                            {pinnable_metric("claude.session", true, S::AlwaysVisible, true),
                             pinnable_metric("claude.weekly", true, S::AlwaysVisible, false),
                             plain_metric("claude.status", false, S::OnDemand)}));
        claude->accounts = true;
        claude_extra = std::make_shared<SettingsTestProvider>(
            descriptor_with(std::string(kClaudeExtra), false,
                            {pinnable_metric(std::string(kClaudeExtra) + ".session", true,
                                             S::AlwaysVisible, false)}));
        claude_extra->accounts = true;
        codex = std::make_shared<SettingsTestProvider>(descriptor_with(
            "codex", false, {pinnable_metric("codex.session", true, S::AlwaysVisible, false)}));
        codex->accounts = true;
        codex->records_at_load = true;
        cursor = std::make_shared<SettingsTestProvider>(
            descriptor_with("cursor", false,
                            {pinnable_metric("cursor.a", true, S::AlwaysVisible, false),
                             pinnable_metric("cursor.b", true, S::OnDemand, false),
                             pinnable_metric("cursor.c", true, S::OnDemand, false),
                             plain_metric("cursor.d", true, S::OnDemand)}));
        openrouter = std::make_shared<SettingsTestProvider>(descriptor_with(
            "openrouter", false,
            {pinnable_metric("openrouter.credits", true, S::AlwaysVisible, false)}));
        openrouter->api_key = true;
    }

    providers::RegistryHandle build() const {
        auto built =
            providers::build_provider_registry({claude, claude_extra, codex, cursor, openrouter});
        EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().display_text());
        return built ? *built : nullptr;
    }
};

// A database file in a temporary folder, with a plain second connection for raw access.
class TestDatabase {
  public:
    TestDatabase() {
        path_ = dir_.path() / "tallyfern.db";
        auto opened = storage::storage_open_database(path_);
        EXPECT_TRUE(opened.has_value());
        if (opened) {
            handle_ = *opened;
        }
    }

    const storage::StorageHandle& handle() const { return handle_; }
    const std::filesystem::path& path() const { return path_; }

    // Runs one statement with text parameters bound in order; returns the error, empty on success.
    std::string exec(const std::string& sql, const std::vector<std::string>& params = {}) const {
        sqlite3* db = nullptr;
        if (sqlite3_open(path_.c_str(), &db) != SQLITE_OK) {
            sqlite3_close(db);
            return "open failed";
        }
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* stmt = nullptr;
        std::string error;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            error = sqlite3_errmsg(db);
        } else {
            for (std::size_t i = 0; i < params.size(); ++i) {
                sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i].c_str(), -1,
                                  SQLITE_TRANSIENT);
            }
            const int rc = sqlite3_step(stmt);
            if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
                error = sqlite3_errmsg(db);
            }
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return error;
    }

    // The first column of the first row, as text.
    std::optional<std::string> scalar(const std::string& sql) const {
        sqlite3* db = nullptr;
        std::optional<std::string> out;
        if (sqlite3_open(path_.c_str(), &db) == SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
                sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
                out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            }
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return out;
    }

    std::string stored_settings() const {
        return scalar("SELECT payload FROM app_settings WHERE id = 1").value_or("");
    }
    std::string put_settings_payload(const std::string& payload) const {
        return exec(
            "INSERT INTO app_settings(id, payload) VALUES (1, ?1) "
            "ON CONFLICT(id) DO UPDATE SET payload = excluded.payload",
            {payload});
    }
    std::string put_account(const std::string& family, const std::string& identity,
                            const std::string& provider_id, const std::string& payload) const {
        return exec("INSERT INTO provider_account_records VALUES (?1, ?2, ?3, ?4)",
                    {family, identity, provider_id, payload});
    }
    std::optional<std::string> account_payload(const std::string& family,
                                               const std::string& identity) const {
        return scalar("SELECT payload FROM provider_account_records WHERE provider_family = '" +
                      family + "' AND identity_key = '" + identity + "'");
    }
    // Makes every later write of the settings row fail.
    void refuse_settings_writes() const {
        EXPECT_EQ(exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON app_settings "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
                  "");
    }

  private:
    TempDir dir_;
    std::filesystem::path path_;
    storage::StorageHandle handle_;
};

}  // namespace tallyfern::testing
