#include "providers/provider_environment.hpp"

#include <array>

#include "model/text.hpp"
#include "model/utf8.hpp"

namespace tallyfern::providers {

namespace {

constexpr std::array<std::string_view, 8> kSavedNames = {
    "USER_TYPE",
    "CODEX_HOME",
    "XDG_CONFIG_HOME",
    "USE_LOCAL_OAUTH",
    "CLAUDE_CONFIG_DIR",
    "USE_STAGING_OAUTH",
    "CLAUDE_LOCAL_OAUTH_API_BASE",
    "CLAUDE_CODE_CUSTOM_OAUTH_URL",
};

}  // namespace

bool is_saved_environment_name(std::string_view name) {
    for (auto known : kSavedNames) {
        if (known == name) {
            return true;
        }
    }
    return false;
}

ProviderEnvironment::ProviderEnvironment(std::shared_ptr<const platform::Environment> environment)
    : environment_(std::move(environment)) {}

void ProviderEnvironment::install(std::optional<SavedEnvironment> saved) {
    std::lock_guard lock(install_mutex_);
    if (filled_.load(std::memory_order_relaxed)) {
        return;
    }
    saved_ = std::move(saved);
    filled_.store(true, std::memory_order_release);
}

std::optional<std::string> ProviderEnvironment::env_var_trimmed(std::string_view name) const {
    auto value = environment_->get(name);
    if (!value || !utf8::is_valid(*value)) {
        return std::nullopt;
    }
    const std::string_view trimmed = trim_unicode(*value);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

std::optional<std::string> ProviderEnvironment::provider_env_var(std::string_view name) const {
    if (auto value = env_var_trimmed(name)) {
        return value;
    }
    if (!is_saved_environment_name(name) || !filled_.load(std::memory_order_acquire) || !saved_ ||
        saved_->empty()) {
        return std::nullopt;
    }
    auto it = saved_->find(std::string(name));
    if (it == saved_->end()) {
        return std::nullopt;
    }
    return it->second;
}

bool ProviderEnvironment::env_flag_enabled(std::string_view name) const {
    auto value = provider_env_var(name);
    if (!value) {
        return false;
    }
    const std::string lower = ascii_lowercase(*value);
    return !(lower == "0" || lower == "no" || lower == "off" || lower == "false");
}

ProviderEnvironment& process_provider_environment() {
    static ProviderEnvironment cell(std::make_shared<platform::ProcessEnvironment>());
    return cell;
}

void install_provider_environment(std::optional<SavedEnvironment> saved) {
    process_provider_environment().install(std::move(saved));
}
std::optional<std::string> env_var_trimmed(std::string_view name) {
    return process_provider_environment().env_var_trimmed(name);
}
std::optional<std::string> provider_env_var(std::string_view name) {
    return process_provider_environment().provider_env_var(name);
}
bool env_flag_enabled(std::string_view name) {
    return process_provider_environment().env_flag_enabled(name);
}

std::filesystem::path ProviderEnvironment::home_folder() const {
    auto home = raw("HOME");
    if (!home) {
        home = raw("USERPROFILE");
    }
    return home ? std::filesystem::path(*home) : std::filesystem::path();
}

std::filesystem::path expand_home_tilde(std::string_view text, const std::filesystem::path& home) {
    if (text == "~") {
        return home;
    }
    if (text.starts_with("~/") || text.starts_with("~\\")) {
        return home / std::filesystem::path(text.substr(2));
    }
    return std::filesystem::path(text);
}

}  // namespace tallyfern::providers
