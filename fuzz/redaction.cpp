// Feeds arbitrary text to the log redaction. It must not crash, redacting its own output must
// change nothing, and a secret planted in the text (on a line of its own) never survives whole,
// whatever surrounds it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "log/redaction.hpp"

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

constexpr std::string_view kSecret = "Zq7PlantedSecretValue0123456789";

// Shapes the program's messages carry secrets in.
constexpr std::array<std::string_view, 8> kPlantings{
    "Authorization: Bearer {}", R"({"access_token": "{}"})", "password={}", "api_key={}",
    "x-session-token: {}",      "GITHUB_TOKEN={}",           "ghp_{}",      "account={}",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tallyfern::log;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::string once = log_redact_secrets(text);
    check(log_redact_secrets(once) == once);
    (void)log_redact_url(text);

    if (size == 0 || text.find(kSecret) != std::string_view::npos) {
        return 0;  // a secret the input spells out elsewhere proves nothing about the planted one
    }
    std::string planting(kPlantings[data[0] % kPlantings.size()]);
    planting.replace(planting.find("{}"), 2, kSecret);
    const std::string_view rest = text.substr(1);
    const std::size_t half = rest.size() / 2;
    std::string planted(rest.substr(0, half));
    planted += '\n';
    planted += planting;
    planted += '\n';
    planted += rest.substr(half);
    check(log_redact_secrets(planted).find(kSecret) == std::string::npos);
    return 0;
}
