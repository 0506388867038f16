#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "providers/codex/auth.hpp"
#include "providers/provider_environment.hpp"
#include "support/base64url.hpp"
#include "support/fakes.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::providers::codex {

using testing::base64url;

inline std::string id_token(std::string_view claims_json) {
    return "eyJhbGciOiJub25lIn0." + base64url(claims_json) + ".c2ln";
}

inline std::string hex_of(std::string_view text) {
    static constexpr std::string_view kHex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
    return out;
}

// A temporary home with an environment of its own for the Codex login readers.
struct CodexHome {
    testing::TempHome home;
    std::shared_ptr<testing::FakeEnvironment> variables =
        std::make_shared<testing::FakeEnvironment>();
    ProviderEnvironment environment{variables};

    CodexHome() { variables->set("HOME", home.path().string()); }

    CodexAuthSettings settings() const {
        return CodexAuthSettings{&environment, "https://api.openai.com/auth"};
    }
    std::filesystem::path write(const std::string& relative, const std::string& text) const {
        return home.write_file(relative, text);
    }
};

inline constexpr std::string_view kConfigAuth = ".config/codex/auth.json";
inline constexpr std::string_view kDotAuth = ".codex/auth.json";

}  // namespace tallyfern::providers::codex
