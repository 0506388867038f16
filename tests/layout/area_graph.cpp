#include "layout/area_graph.hpp"

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

namespace tallyfern::testing {
namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

// The area that owns `relative` (a path below src/): the longest area name that is a folder
// prefix of it.
std::string owning_area(const std::map<std::string, AreaDeclaration>& areas,
                        const std::string& relative) {
    std::string best;
    for (const auto& [name, decl] : areas) {
        if (relative.size() > name.size() && relative.compare(0, name.size(), name) == 0 &&
            relative[name.size()] == '/' && name.size() > best.size()) {
            best = name;
        }
    }
    return best;
}

}  // namespace

std::map<std::string, AreaDeclaration> read_area_declarations(const fs::path& root) {
    static const std::regex call(R"(tallyfern_area\(\s*([^\s)]+)([^)]*)\))");
    std::map<std::string, AreaDeclaration> areas;
    const fs::path src = root / "src";
    if (!fs::is_directory(src)) {
        return areas;
    }
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file() || entry.path().filename() != "area.cmake") {
            continue;
        }
        const std::string text = read_text(entry.path());
        std::smatch m;
        if (!std::regex_search(text, m, call)) {
            continue;
        }
        AreaDeclaration decl{m[1].str(), {}, {}};
        std::string keyword;
        for (const auto& w : words(m[2].str())) {
            if (w == "DEPENDS" || w == "LIBS" || w == "TESTS" || w == "GROUP" || w == "LAYER") {
                keyword = w;
            } else if (keyword == "DEPENDS") {
                decl.depends.insert(w);
            } else if (keyword == "LAYER" && decl.layer.empty()) {
                decl.layer = w;
            }
        }
        areas[decl.name] = decl;
    }
    return areas;
}

std::vector<std::string> read_area_layers(const fs::path& root) {
    static const std::regex call(R"(tallyfern_area_layers\(([^)]*)\))");
    std::istringstream in(read_text(root / "src" / "area_layers.cmake"));
    std::string code;
    for (std::string line; std::getline(in, line);) {
        code += line.substr(0, line.find('#')) + "\n";
    }
    std::smatch m;
    if (!std::regex_search(code, m, call)) {
        return {};
    }
    return words(m[1].str());
}

std::vector<std::string> check_area_graph(const fs::path& root) {
    static const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
    const auto areas = read_area_declarations(root);
    std::vector<std::string> problems;
    if (areas.empty()) {
        problems.push_back("No area declarations were found below " + root.string() + ".");
        return problems;
    }

    std::map<std::string, std::set<std::string>> used;
    const fs::path src = root / "src";
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h")) {
            continue;
        }
        const std::string relative = fs::relative(entry.path(), src).generic_string();
        const std::string area = owning_area(areas, relative);
        if (area.empty()) {
            problems.push_back(relative + " lies in no area.");
            continue;
        }
        std::istringstream in(read_text(entry.path()));
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (!std::regex_search(line, m, include_line)) {
                continue;
            }
            const std::string header = m[1].str();
            const std::string target = owning_area(areas, header);
            if (target.empty()) {
                problems.push_back(relative + " includes \"" + header + "\", which is in no area.");
            } else if (target != area) {
                used[area].insert(target);
                if (!areas.at(area).depends.contains(target)) {
                    problems.push_back(relative + " includes \"" + header + "\" of area " + target +
                                       ", which area " + area + " does not declare.");
                }
            }
        }
    }

    const auto layers = read_area_layers(root);
    if (layers.empty()) {
        problems.push_back("src/area_layers.cmake lists no layers.");
    }
    std::map<std::string, std::size_t> rank;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        rank.emplace(layers[i], i);
    }
    for (const auto& [name, decl] : areas) {
        if (decl.layer.empty()) {
            problems.push_back("Area " + name + " names no layer.");
        } else if (!rank.contains(decl.layer)) {
            problems.push_back("Area " + name + " names the layer " + decl.layer +
                               ", which src/area_layers.cmake does not list.");
        }
    }

    for (const auto& [name, decl] : areas) {
        for (const auto& dep : decl.depends) {
            if (areas.contains(dep) && rank.contains(decl.layer) &&
                rank.contains(areas.at(dep).layer) &&
                rank.at(areas.at(dep).layer) > rank.at(decl.layer)) {
                problems.push_back("Area " + name + " (layer " + decl.layer + ") depends on " +
                                   dep + " of layer " + areas.at(dep).layer +
                                   ", which is above it.");
            }
            if (!areas.contains(dep)) {
                problems.push_back("Area " + name + " depends on " + dep + ", which is no area.");
            } else if (!used[name].contains(dep)) {
                problems.push_back("Area " + name + " declares " + dep +
                                   " but includes none of its headers.");
            }
        }
    }

    // Depth-first search for a cycle over the declared graph.
    std::map<std::string, int> mark;  // 0 unseen, 1 on the path, 2 done
    std::vector<std::string> path;
    std::function<bool(const std::string&)> visit = [&](const std::string& name) {
        mark[name] = 1;
        path.push_back(name);
        for (const auto& dep : areas.at(name).depends) {
            if (!areas.contains(dep)) {
                continue;
            }
            if (mark[dep] == 1) {
                std::string cycle;
                bool on = false;
                for (const auto& p : path) {
                    on = on || p == dep;
                    if (on) {
                        cycle += p + " -> ";
                    }
                }
                problems.push_back("The area graph has a cycle: " + cycle + dep + ".");
                return true;
            }
            if (mark[dep] == 0 && visit(dep)) {
                return true;
            }
        }
        path.pop_back();
        mark[name] = 2;
        return false;
    };
    for (const auto& [name, decl] : areas) {
        if (mark[name] == 0 && visit(name)) {
            break;
        }
    }
    return problems;
}

}  // namespace tallyfern::testing
