#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/credential_store.hpp"
#include "providers/claude/endpoint.hpp"
#include "providers/provider_environment.hpp"
#include "support/fakes.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::providers::claude {

inline std::string hex_of(std::string_view text, bool upper = false) {
    const std::string_view digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xf]);
    }
    return out;
}

// A memory store that notes every lookup made in it.
class RecordingStore final : public platform::CredentialStore {
  public:
    [[nodiscard]] std::expected<std::optional<platform::SecretBytes>, std::string> read(
        std::string_view service, std::string_view account) const override {
        std::lock_guard lock(mutex_);
        reads_.push_back(platform::credential_target_name(service, account));
        return memory_.read(service, account);
    }
    void put(std::string_view service, std::string_view account, std::string_view blob) const {
        if (!memory_.write(service, account, blob)) {
            throw std::runtime_error("the memory store refused an entry");
        }
    }
    std::vector<std::string> reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    const platform::MemoryCredentialStore& memory() const { return memory_; }

  private:
    platform::MemoryCredentialStore memory_;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> reads_;
};

// A temporary home with an environment and a credential store of its own.
struct ClaudeHome {
    testing::TempHome home;
    std::shared_ptr<testing::FakeEnvironment> variables =
        std::make_shared<testing::FakeEnvironment>();
    ProviderEnvironment environment{variables};
    RecordingStore store;

    ClaudeHome() {
        variables->set("HOME", home.path().string());
        variables->set("USER", "me");
    }

    ClaudeAuthSettings settings() const {
        return ClaudeAuthSettings{&environment, &store, "https://api.example.test",
                                  "https://staging.example.test"};
    }
    std::filesystem::path write(const std::string& relative, const std::string& text) const {
        return home.write_file(relative, text);
    }
};

inline constexpr std::string_view kDefaultService = "Claude Code-credentials";

}  // namespace tallyfern::providers::claude
