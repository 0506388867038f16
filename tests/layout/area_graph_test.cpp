#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "layout/area_graph.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::testing {
namespace {

std::string joined(const std::vector<std::string>& problems) {
    std::string out;
    for (const auto& p : problems) {
        out += p + "\n";
    }
    return out;
}

TEST(AreaGraph, SourceTreeIncludesOnlyDeclaredAreas) {
    const auto problems = check_area_graph(TALLYFERN_SOURCE_DIR);
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

// A small tree of three areas on three layers: low <- mid <- top, with top/inner nested inside
// top on top's layer.
class AreaGraphFixture : public ::testing::Test {
  protected:
    void write(const std::string& relative, const std::string& text) {
        auto path = dir_.path() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    void SetUp() override {
        write("src/area_layers.cmake",
              "# tallyfern_area_layers(ignored)\ntallyfern_area_layers(ground middle roof)\n");
        write("src/low/area.cmake", "tallyfern_area(low LAYER ground)\n");
        write("src/low/a.hpp", "#pragma once\n#include <vector>\n");
        write("src/mid/area.cmake",
              "tallyfern_area(mid LAYER middle DEPENDS low LIBS x TESTS mid GROUP g)\n");
        write("src/mid/b.cpp", "#include \"mid/b.hpp\"\n#include \"low/a.hpp\"\n");
        write("src/mid/b.hpp", "#pragma once\n");
        write("src/top/area.cmake", "tallyfern_area(top LAYER roof\n    DEPENDS mid)\n");
        write("src/top/c.cpp", "#include \"mid/b.hpp\"\n");
        write("src/top/inner/area.cmake", "tallyfern_area(top/inner DEPENDS top LAYER roof)\n");
        write("src/top/inner/d.cpp", "#include \"top/inner/d.hpp\"\n#include \"top/c.hpp\"\n");
    }
    TempDir dir_;
};

TEST_F(AreaGraphFixture, CleanTreePasses) {
    const auto problems = check_area_graph(dir_.path());
    EXPECT_TRUE(problems.empty()) << joined(problems);
    const auto areas = read_area_declarations(dir_.path());
    ASSERT_EQ(areas.size(), 4u);
    EXPECT_EQ(areas.at("mid").depends, std::set<std::string>{"low"});
    EXPECT_EQ(areas.at("mid").layer, "middle");
    EXPECT_EQ(areas.at("top/inner").depends, std::set<std::string>{"top"});
    EXPECT_EQ(areas.at("top/inner").layer, "roof");
    EXPECT_EQ(read_area_layers(dir_.path()),
              (std::vector<std::string>{"ground", "middle", "roof"}));
}

TEST_F(AreaGraphFixture, FindsPlantedFaults) {
    struct Case {
        const char* file;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"src/low/up.cpp", "#include \"top/c.hpp\"\n",
         "low/up.cpp includes \"top/c.hpp\" of area top, which area low does not declare."},
        {"src/top/skip.cpp", "#include \"low/a.hpp\"\n",
         "top/skip.cpp includes \"low/a.hpp\" of area low, which area top does not declare."},
        {"src/top/x.cpp", "#include \"top/inner/d.hpp\"\n",
         "top/x.cpp includes \"top/inner/d.hpp\" of area top/inner, which area top does not "
         "declare."},
        {"src/mid/odd.cpp", "#include \"nowhere/e.hpp\"\n",
         "mid/odd.cpp includes \"nowhere/e.hpp\", which is in no area."},
        {"src/stray/f.cpp", "", "stray/f.cpp lies in no area."},
        {"src/low/area.cmake", "tallyfern_area(low LAYER roof DEPENDS top)\n",
         "The area graph has a cycle: low -> top -> mid -> low."},
        // An upward link, declared and included, is refused for its direction alone.
        {"src/top/area.cmake", "tallyfern_area(top LAYER ground DEPENDS mid)\n",
         "Area top (layer ground) depends on mid of layer middle, which is above it."},
        {"src/low/area.cmake", "tallyfern_area(low)\n", "Area low names no layer."},
        {"src/low/area.cmake", "tallyfern_area(low LAYER cellar)\n",
         "Area low names the layer cellar, which src/area_layers.cmake does not list."},
        {"src/area_layers.cmake", "# tallyfern_area_layers(ground middle roof)\n",
         "src/area_layers.cmake lists no layers."},
        {"src/mid/area.cmake", "tallyfern_area(mid LAYER middle DEPENDS low gone)\n",
         "Area mid depends on gone, which is no area."},
        {"src/top/area.cmake", "tallyfern_area(top LAYER roof DEPENDS mid low)\n",
         "Area top declares low but includes none of its headers."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        SetUp();
        const auto path = dir_.path() / c.file;
        write(c.file, c.text);
        const auto problems = check_area_graph(dir_.path());
        EXPECT_NE(std::find(problems.begin(), problems.end(), c.expected), problems.end())
            << joined(problems);
        if (path.extension() != ".cmake") {
            std::filesystem::remove(path);
        }
    }
}

}  // namespace
}  // namespace tallyfern::testing
