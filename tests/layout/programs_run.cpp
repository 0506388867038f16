#include "layout/programs_run.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

namespace tallyfern::testing {

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool is_program_name(const std::string& word) {
    static const std::regex name(R"([A-Za-z_][A-Za-z0-9._+-]*)");
    return std::regex_match(word, name);
}

// A word of a shell command: its text, and whether any part of it was quoted or expanded.
struct Word {
    std::string text;
    bool plain = true;
};
using Command = std::vector<Word>;

// Reads shell commands well enough to find their command words: quotes, parameter, arithmetic,
// command and process substitutions (whose commands count as well), redirections, array
// assignments and comments.
class ShellReader {
  public:
    explicit ShellReader(const std::string& text) : text_(text) {}

    std::vector<Command> commands() {
        read(false);
        return std::move(commands_);
    }

  private:
    char peek(std::size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }
    // Skips to the bracket that closes the one just passed.
    void skip_balanced(char open, char close) {
        int depth = 1;
        while (pos_ < text_.size() && depth > 0) {
            const char c = text_[pos_++];
            if (c == '\\') {
                ++pos_;
            } else if (c == open) {
                ++depth;
            } else if (c == close) {
                --depth;
            }
        }
    }
    // After "$": a substitution, a parameter or a literal dollar.
    void dollar(Word& word) {
        word.plain = false;
        if (peek() == '(' && peek(1) == '(') {
            pos_ += 2;
            skip_balanced('(', ')');
            if (peek() == ')') {
                ++pos_;
            }
        } else if (peek() == '(') {
            ++pos_;
            read(true);
        } else if (peek() == '{') {
            ++pos_;
            skip_balanced('{', '}');
        }
    }

    // Reads commands until the end, or until the ")" that closes a substitution.
    void read(bool in_substitution) {
        Command command;
        Word word;
        bool started = false;
        bool skip_next = false;  // the next word is a redirection's target
        auto end_word = [&] {
            if (started) {
                if (!skip_next) {
                    command.push_back(word);
                }
                skip_next = false;
            }
            word = Word{};
            started = false;
        };
        auto end_command = [&] {
            end_word();
            if (!command.empty()) {
                commands_.push_back(std::move(command));
            }
            command.clear();
        };
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '\\') {
                if (peek() != '\n') {
                    word.text.push_back(peek());
                    started = true;
                }
                ++pos_;
            } else if (c == '\'') {
                started = true;
                word.plain = false;
                while (pos_ < text_.size() && text_[pos_] != '\'') {
                    word.text.push_back(text_[pos_++]);
                }
                ++pos_;
            } else if (c == '"') {
                started = true;
                word.plain = false;
                while (pos_ < text_.size() && text_[pos_] != '"') {
                    const char d = text_[pos_++];
                    if (d == '\\') {
                        ++pos_;
                    } else if (d == '$') {
                        dollar(word);
                    } else if (d == '`') {
                        skip_balanced('\0', '`');
                    } else {
                        word.text.push_back(d);
                    }
                }
                ++pos_;
            } else if (c == '$') {
                started = true;
                dollar(word);
            } else if (c == '`') {
                started = true;
                word.plain = false;
                skip_balanced('\0', '`');
            } else if (c == '#' && !started) {
                while (pos_ < text_.size() && text_[pos_] != '\n') {
                    ++pos_;
                }
            } else if (c == ' ' || c == '\t') {
                end_word();
            } else if (c == '\n' || c == ';' || c == '&' || c == '|') {
                end_command();
            } else if ((c == '<' || c == '>') && peek() == '(') {
                ++pos_;
                started = true;
                word.plain = false;
                read(true);
            } else if (c == '<' || c == '>') {
                // A file descriptor number before it belongs to the redirection.
                if (started && std::all_of(word.text.begin(), word.text.end(),
                                           [](char d) { return d >= '0' && d <= '9'; })) {
                    started = false;
                    word = Word{};
                }
                end_word();
                while (peek() == '<' || peek() == '>' || peek() == '&') {
                    ++pos_;
                }
                skip_next = true;
            } else if (c == '(' && started && word.text.ends_with("=")) {
                // An array assignment: its elements are no commands.
                skip_balanced('(', ')');
                word.plain = false;
            } else if (c == ')' && in_substitution) {
                end_command();
                return;
            } else if (c == '(' || c == ')') {
                end_command();
            } else {
                started = true;
                word.text.push_back(c);
            }
        }
        end_command();
    }

    const std::string& text_;
    std::size_t pos_ = 0;
    std::vector<Command> commands_;
};

// The program a shell command starts, if any: the first word after the assignments and
// keywords, when it is a plain name that is neither a builtin nor a function of the script.
std::optional<std::string> command_program(const Command& command,
                                           const std::set<std::string>& functions) {
    static const std::set<std::string> keywords = {
        "if",   "then", "else", "elif", "fi",   "do",      "done",     "while", "until",
        "time", "!",    "{",    "}",    "exec", "command", "function", "esac",  "in"};
    // Commands whose words are no programs (tests, loops' word lists, declarations).
    static const std::set<std::string> no_program = {
        "[", "[[", "test", "for", "select", "case", "local", "export", "declare", "readonly"};
    static const std::set<std::string> builtins = {
        "echo",  "printf",   "read",  "cd",      "pwd",       "true",   "false",   "exit", "return",
        "shift", "set",      "unset", "mapfile", "readarray", "source", ".",       "eval", "wait",
        "kill",  "trap",     "type",  "hash",    "ulimit",    "umask",  "getopts", "let",  "alias",
        "break", "continue", ":",     "builtin", "disown",    "jobs",   "shopt"};
    static const std::regex assignment(R"([A-Za-z_][A-Za-z0-9_]*(\[[^\]]*\])?\+?=.*)");
    for (const Word& word : command) {
        if (word.plain && keywords.contains(word.text)) {
            continue;
        }
        if (std::regex_match(word.text, assignment)) {
            continue;
        }
        if (!word.plain) {
            continue;  // a program named by a variable
        }
        if (no_program.contains(word.text) || builtins.contains(word.text) ||
            functions.contains(word.text) || !is_program_name(word.text)) {
            return std::nullopt;
        }
        return word.text;
    }
    return std::nullopt;
}

std::vector<std::string> shell_programs(const std::string& text) {
    std::set<std::string> functions;
    static const std::regex definition(
        R"((?:^|\n)[ \t]*(?:function[ \t]+)?([A-Za-z_][A-Za-z0-9_-]*)[ \t]*\(\))");
    for (std::sregex_iterator it(text.begin(), text.end(), definition), end; it != end; ++it) {
        functions.insert((*it)[1]);
    }
    std::vector<std::string> out;
    for (const Command& command : ShellReader(text).commands()) {
        if (auto program = command_program(command, functions)) {
            out.push_back(*program);
        }
    }
    return out;
}

// Every first capture of `pattern` in `text`.
std::vector<std::string> captures(const std::string& text, const std::regex& pattern) {
    std::vector<std::string> out;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        out.push_back((*it)[1]);
    }
    return out;
}

// The programs a scenario script spawns: the literal first argument of the child_process calls
// and of the file's helpers that spawn their second argument (`tool(run, 'xdotool', ...)`), the
// program of a harness process, and the tools the harness looks for.
std::vector<std::string> script_programs(const std::string& text) {
    static const std::vector<std::regex> patterns = {
        std::regex(
            R"(\b(?:spawn|spawnSync|execFile|execFileSync|exec|execSync)\(\s*['"`]([^'"`]+)['"`])"),
        std::regex(R"(\.start\(\s*['"][^'"]*['"]\s*,\s*['"]([^'"]+)['"])"),
        std::regex(R"(\bwhich\(\s*['"]([^'"]+)['"])"),
    };
    std::vector<std::string> out;
    for (const auto& pattern : patterns) {
        for (auto& found : captures(text, pattern)) {
            out.push_back(std::move(found));
        }
    }
    // Helpers that start the program their second parameter names: `function tool(run, name)`
    // whose body spawns `name`.
    static const std::regex helper(R"(function\s+(\w+)\(\s*run\s*,\s*(\w+))");
    for (std::sregex_iterator it(text.begin(), text.end(), helper), end; it != end; ++it) {
        const std::string name = (*it)[1];
        const std::string parameter = (*it)[2];
        const std::string body = text.substr(static_cast<std::size_t>(it->position()), 400);
        if (!std::regex_search(body, std::regex("\\bspawn(?:Sync)?\\(\\s*" + parameter + "\\b"))) {
            continue;
        }
        const std::regex call("\\b" + name + R"(\(\s*run\s*,\s*['"]([^'"]+)['"])");
        for (auto& found : captures(text, call)) {
            out.push_back(std::move(found));
        }
    }
    static const std::regex tool_list(R"(const tool of \[([^\]]*)\])");
    static const std::regex literal(R"(['"]([^'"]+)['"])");
    for (const auto& list : captures(text, tool_list)) {
        for (auto& found : captures(list, literal)) {
            out.push_back(std::move(found));
        }
    }
    return out;
}

std::vector<std::string> cpp_programs(const std::string& text) {
    static const std::vector<std::regex> patterns = {
        std::regex(R"(\b(?:find_on_path|find_program)\(\s*"([^"]+)\")"),
        std::regex(R"(ChildProgram\{\s*"([^"]+)\")"),
        std::regex(R"re("#!(/[^\s"\\]+))re"),
    };
    std::vector<std::string> out;
    for (const auto& pattern : patterns) {
        for (auto& found : captures(text, pattern)) {
            out.push_back(std::move(found));
        }
    }
    return out;
}

std::vector<std::string> cmake_programs(const std::string& text) {
    static const std::regex pattern(R"(find_program\(\s*\w+\s+(?:NAMES\s+)?([A-Za-z0-9._+-]+))");
    return captures(text, pattern);
}

bool is_shell_script(const fs::path& path, const std::string& text) {
    if (path.extension() == ".sh") {
        return true;
    }
    if (!path.has_extension() && text.starts_with("#!")) {
        const std::string first = text.substr(0, text.find('\n'));
        return first.find("sh") != std::string::npos;
    }
    return false;
}

}  // namespace

std::set<std::string> read_setup_packages(const std::string& setup_text) {
    std::set<std::string> packages;
    const auto start = setup_text.find("packages=(");
    if (start == std::string::npos) {
        return packages;
    }
    const auto end = setup_text.find(')', start);
    std::istringstream list(setup_text.substr(start + 10, end - start - 10));
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        for (std::string word; words >> word;) {
            packages.insert(word);
        }
    }
    return packages;
}

std::vector<ProgramUse> programs_run(const fs::path& root) {
    std::vector<ProgramUse> out;
    for (const char* top : {"tests", "bench", "scripts", "tools", "cmake", "CMakeLists.txt"}) {
        const fs::path base = root / top;
        std::vector<fs::path> files;
        if (fs::is_regular_file(base)) {
            files.push_back(base);
        } else if (fs::is_directory(base)) {
            for (const auto& entry : fs::recursive_directory_iterator(base)) {
                if (entry.is_regular_file()) {
                    files.push_back(entry.path());
                }
            }
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            const std::string ext = file.extension().string();
            const bool scenario = ext == ".mjs" || ext == ".js";
            const bool cpp = ext == ".cpp" || ext == ".hpp";
            const bool cmake = ext == ".cmake" || file.filename() == "CMakeLists.txt";
            if (!scenario && !cpp && !cmake && ext != ".sh" && !ext.empty()) {
                continue;
            }
            const std::string text = read_text(file);
            std::vector<std::string> found;
            if (scenario) {
                found = script_programs(text);
            } else if (cpp) {
                found = cpp_programs(text);
            } else if (cmake) {
                found = cmake_programs(text);
            } else if (is_shell_script(file, text)) {
                found = shell_programs(text);
                const std::string first = text.substr(0, text.find('\n'));
                if (first.starts_with("#!")) {
                    found.push_back(first.substr(2, first.find(' ') - 2));
                    if (first.starts_with("#!/usr/bin/env ")) {
                        found.push_back(first.substr(15));
                    }
                }
            }
            for (std::string& program : found) {
                program = fs::path(program).filename().string();
                if (is_program_name(program)) {
                    out.push_back({program, fs::relative(file, root).string()});
                }
            }
        }
    }
    return out;
}

std::vector<std::string> check_programs_run(const fs::path& root) {
    std::vector<std::string> problems;
    const auto packages = read_setup_packages(read_text(root / "scripts" / "setup"));
    if (packages.empty()) {
        problems.push_back("scripts/setup has no packages=( ... ) list.");
    }
    std::map<std::string, std::string> map;
    std::istringstream lines(read_text(root / "tests" / "layout" / "programs.txt"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string program;
        std::string package;
        if (!(words >> program)) {
            continue;
        }
        if (!(words >> package)) {
            problems.push_back("tests/layout/programs.txt names no package for " + program + ".");
            continue;
        }
        map[program] = package;
        if (package != "base" && !packages.contains(package)) {
            problems.push_back(program + " comes from the package " + package +
                               ", which scripts/setup does not install.");
        }
    }
    std::set<std::string> reported;
    for (const ProgramUse& use : programs_run(root)) {
        if (!map.contains(use.program) && reported.insert(use.program).second) {
            problems.push_back(use.file + " runs " + use.program +
                               ", which tests/layout/programs.txt maps to no package.");
        }
    }
    return problems;
}

}  // namespace tallyfern::testing
