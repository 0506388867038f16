#pragma once

// The environment the providers read: the process environment first, then, for a fixed list
// of names, the saved provider environment that setup installs once from the database.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.hpp"

namespace tallyfern::providers {

using SavedEnvironment = std::map<std::string, std::string>;

// The names that may be answered from the saved environment.
bool is_saved_environment_name(std::string_view name);

// A once-filled cell over an environment. The program has one (process_environment()); tests
// make their own over a fake environment.
class ProviderEnvironment {
  public:
    explicit ProviderEnvironment(std::shared_ptr<const platform::Environment> environment);
    ProviderEnvironment(const ProviderEnvironment&) = delete;
    ProviderEnvironment& operator=(const ProviderEnvironment&) = delete;

    // Fills the cell on the first call; later calls leave it unchanged and drop their map.
    void install(std::optional<SavedEnvironment> saved);

    // The variable trimmed of Unicode white space; absent when unset, not valid UTF-8, or empty
    // after trimming.
    std::optional<std::string> env_var_trimmed(std::string_view name) const;
    // env_var_trimmed, else for a saved-environment name the installed value exactly as stored.
    std::optional<std::string> provider_env_var(std::string_view name) const;
    // provider_env_var read as a switch: false when absent or "0", "no", "off", "false" in any
    // ASCII letter case; true for every other value, an empty one included.
    bool env_flag_enabled(std::string_view name) const;
    // The variable exactly as set, for the few reads the providers make untrimmed (HOME).
    std::optional<std::string> raw(std::string_view name) const { return environment_->get(name); }
    // HOME, else USERPROFILE, as set; empty when neither is.
    std::filesystem::path home_folder() const;

  private:
    std::shared_ptr<const platform::Environment> environment_;
    std::mutex install_mutex_;
    std::atomic<bool> filled_{false};
    std::optional<SavedEnvironment> saved_;  // written once, before filled_ is set
};

// "~" is `home`, "~/x" and "~\x" lie below it; other text is the path as written.
std::filesystem::path expand_home_tilde(std::string_view text, const std::filesystem::path& home);

// The process-wide cell over the process environment.
ProviderEnvironment& process_provider_environment();

// The operations on the process-wide cell.
void install_provider_environment(std::optional<SavedEnvironment> saved);
std::optional<std::string> env_var_trimmed(std::string_view name);
std::optional<std::string> provider_env_var(std::string_view name);
bool env_flag_enabled(std::string_view name);

}  // namespace tallyfern::providers
