#include "providers/copilot/tokens.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "model/text.hpp"
#include "model/utf8.hpp"
#include "platform/background_command.hpp"
#include "platform/program_search.hpp"
#include "platform/regular_file.hpp"
#include "platform/secret_text.hpp"
#include "providers/provider_helpers.hpp"

namespace tallyfern::providers::copilot {

namespace {

namespace fs = std::filesystem;

// A text holding secret bytes, wiped when it goes.
struct WipedText {
    std::string text;
    explicit WipedText(std::string t) : text(std::move(t)) {}
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() { platform::wipe_text(text); }
};

std::optional<std::string> non_empty(const platform::Environment& env, std::string_view name) {
    auto value = env.get(name);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    return value;
}

void push_unique(std::vector<fs::path>& list, fs::path path) {
    if (std::find(list.begin(), list.end(), path) == list.end()) {
        list.push_back(std::move(path));
    }
}

std::string_view trim_ascii(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

bool is_forbidden(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || is_unicode_white_space(cp);
}

}  // namespace

CopilotTokenSources copilot_config_paths(const platform::Environment& environment,
                                         GhRunSettings gh) {
    fs::path home;
    if (auto h = environment.get("HOME")) {
        home = *h;
    } else if (auto p = environment.get("USERPROFILE")) {
        home = *p;
    }
    const auto xdg = non_empty(environment, "XDG_CONFIG_HOME");

    std::vector<fs::path> copilot_dirs;
    if (xdg) {
        push_unique(copilot_dirs, fs::path(*xdg) / "github-copilot");
    }
    push_unique(copilot_dirs, home / ".config" / "github-copilot");

    CopilotTokenSources sources;
    for (const fs::path& dir : copilot_dirs) {
        push_unique(sources.json_token_files, dir / "apps.json");
        push_unique(sources.json_token_files, dir / "hosts.json");
    }
    if (auto gh_dir = non_empty(environment, "GH_CONFIG_DIR")) {
        sources.gh_hosts_files.push_back(fs::path(*gh_dir) / "hosts.yml");
    } else {
        if (xdg) {
            push_unique(sources.gh_hosts_files, fs::path(*xdg) / "gh" / "hosts.yml");
        }
        if (auto appdata = non_empty(environment, "APPDATA")) {
            push_unique(sources.gh_hosts_files, fs::path(*appdata) / "GitHub CLI" / "hosts.yml");
        }
        push_unique(sources.gh_hosts_files, home / ".config" / "gh" / "hosts.yml");
    }
    sources.read_file = read_token_file;
    const std::string search_path = environment.get("PATH").value_or("");
    sources.run_gh = [gh = std::move(gh), search_path] {
        return run_gh_auth_token(gh, search_path);
    };
    sources.credentials.with_account = [](std::string_view, std::string_view) {
        return std::optional<platform::SecretBytes>();
    };
    sources.credentials.service_only = [](std::string_view) {
        return std::optional<platform::SecretBytes>();
    };
    return sources;
}

std::optional<std::string> read_token_file(const fs::path& path) {
    return platform::read_regular_file(path, kTokenFileCap);
}

std::optional<std::string> copilot_apps_token(std::string_view bytes) {
    nlohmann::json document = nlohmann::json::parse(bytes, nullptr, false);
    if (!document.is_object()) {
        wipe_json_strings(document);
        return std::nullopt;
    }
    // nlohmann's object keeps its members in ascending key order (std::map, byte compare).
    std::optional<std::string> found;
    const std::string prefix = std::string(kGithubHost) + ":";
    for (auto& [key, value] : document.items()) {
        const bool counts = key == kGithubHost || (key.size() > prefix.size() &&
                                                   std::string_view(key).starts_with(prefix));
        if (!counts || !value.is_object()) {
            continue;
        }
        auto it = value.find("oauth_token");
        if (it != value.end() && it->is_string()) {
            found = it->get<std::string>();
            break;
        }
    }
    wipe_json_strings(document);
    return found;
}

std::optional<std::string> gh_hosts_value(std::string_view text, std::string_view key) {
    const std::string section = std::string(kGithubHost) + ":";
    bool open = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const bool indented = line.empty() || line.front() == ' ' || line.front() == '\t';
        if (!indented) {
            open = trim_ascii(line) == section;
            continue;
        }
        if (!open) {
            continue;
        }
        const std::string_view trimmed = trim_ascii(line);
        if (!trimmed.starts_with(key) || trimmed.size() <= key.size() ||
            trimmed[key.size()] != ':') {
            continue;
        }
        std::string_view value = trim_ascii(trimmed.substr(key.size() + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = trim_ascii(value.substr(1, value.size() - 2));
        }
        if (!value.empty()) {
            return std::string(value);
        }
    }
    return std::nullopt;
}

std::optional<Token> sanitize_token(std::string_view text) {
    const std::string_view trimmed = trim_unicode(text);
    if (trimmed.empty() || trimmed.size() > kTokenMaxBytes || !utf8::is_valid(trimmed)) {
        return std::nullopt;
    }
    for (std::size_t pos = 0; pos < trimmed.size();) {
        const utf8::Decoded d = utf8::decode(trimmed, pos);
        if (d.length == 0 || is_forbidden(d.cp)) {
            return std::nullopt;
        }
        pos += d.length;
    }
    return Token(trimmed);
}

std::optional<Token> sanitize_token(std::string&& text) {
    WipedText owned(std::move(text));
    platform::wipe_text(text);
    return sanitize_token(std::string_view(owned.text));
}

std::optional<Token> decode_gh_credential(std::string_view stored) {
    if (!utf8::is_valid(stored)) {
        return std::nullopt;
    }
    const std::string_view trimmed = trim_unicode(stored);
    if (trimmed.starts_with("go-keyring-base64:")) {
        auto decoded = platform::decode_go_keyring_value(trimmed);
        if (!decoded) {
            return std::nullopt;
        }
        return sanitize_token(decoded->view());
    }
    return sanitize_token(trimmed);
}

std::optional<Token> run_gh_auth_token(const GhRunSettings& settings,
                                       std::string_view search_path) {
    const auto program = platform::find_program_on_path("gh", search_path);
    if (!program) {
        return std::nullopt;
    }
    platform::ChildProgram command;
    command.program = program->string();
    command.arguments = {"auth", "token", "--hostname", std::string(kGithubHost)};
    command.environment = {{"GH_PROMPT_DISABLED", "1"}, {"GIT_TERMINAL_PROMPT", "0"}};
    auto output = platform::run_background_command(*settings.runner, command, settings.time_limit,
                                                   settings.reader_grace);
    if (!output) {
        return std::nullopt;
    }
    WipedText out(std::move(output->standard_output));
    platform::wipe_text(output->standard_error);
    if (output->status != 0 || out.text.size() > kTokenMaxBytes || !utf8::is_valid(out.text)) {
        return std::nullopt;
    }
    return sanitize_token(std::string_view(out.text));
}

void for_each_token_candidate(const CopilotTokenSources& sources,
                              const std::function<bool(std::optional<Token>)>& visit) {
    for (const fs::path& path : sources.json_token_files) {
        std::optional<Token> token;
        if (auto bytes = sources.read_file(path)) {
            WipedText held(std::move(*bytes));
            if (auto text = copilot_apps_token(held.text)) {
                token = sanitize_token(std::move(*text));
            }
        }
        if (!visit(std::move(token))) {
            return;
        }
    }
    std::vector<std::unique_ptr<WipedText>> hosts_texts;
    for (const fs::path& path : sources.gh_hosts_files) {
        if (auto bytes = sources.read_file(path)) {
            hosts_texts.push_back(std::make_unique<WipedText>(std::move(*bytes)));
        }
    }
    for (const auto& text : hosts_texts) {
        std::optional<Token> token;
        if (auto value = gh_hosts_value(text->text, "oauth_token")) {
            token = sanitize_token(std::move(*value));
        }
        if (!visit(std::move(token))) {
            return;
        }
    }
    if (!visit(sources.run_gh ? sources.run_gh() : std::nullopt)) {
        return;
    }
    const std::string service = "gh:" + std::string(kGithubHost);
    for (const auto& text : hosts_texts) {
        auto user = gh_hosts_value(text->text, "user");
        if (!user) {
            continue;
        }
        std::optional<Token> token;
        if (sources.credentials.with_account) {
            if (auto stored = sources.credentials.with_account(service, *user)) {
                token = decode_gh_credential(stored->view());
            }
        }
        if (!visit(std::move(token))) {
            return;
        }
    }
    std::optional<Token> token;
    if (sources.credentials.service_only) {
        if (auto stored = sources.credentials.service_only(service)) {
            token = decode_gh_credential(stored->view());
        }
    }
    visit(std::move(token));
}

}  // namespace tallyfern::providers::copilot
