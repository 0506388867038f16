#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tallyfern::testing {

// One area as src/<name>/area.cmake declares it.
struct AreaDeclaration {
    std::string name;
    std::string layer;
    std::set<std::string> depends;
};

// Reads every src/**/area.cmake below `root`.
std::map<std::string, AreaDeclaration> read_area_declarations(const std::filesystem::path& root);

// The layers that src/area_layers.cmake lists, bottom first.
std::vector<std::string> read_area_layers(const std::filesystem::path& root);

// Everything wrong with the tree below `root`, one sentence each: a file that includes a header
// of an area its own area does not declare (or of no area at all), a declared dependency that no
// file includes, a dependency on an unknown area, an area without a listed layer, an area that
// depends on one of a higher layer, and a cycle in the graph.
std::vector<std::string> check_area_graph(const std::filesystem::path& root);

}  // namespace tallyfern::testing
