#include "tray_icon/tray_mark.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tray_icon/builtin_resources.hpp"
#include "tray_icon/svg_path.hpp"

namespace tallyfern::tray_icon {
namespace {

constexpr std::string_view kSquare = "M 1 1 L 3 1 C 3 2 3 2 3 3 L 1 3 Z";

// A mark document whose parts can be replaced one at a time.
struct MarkParts {
    std::string outer_id = "tallyfern-tray";
    std::string track_data[6] = {std::string(kSquare), std::string(kSquare), std::string(kSquare),
                                 std::string(kSquare), std::string(kSquare), std::string(kSquare)};
    std::string fill_data = std::string(kSquare);
    std::string tail = fmt::format("<path id=\"ring-tail\" d=\"{}\"/>", kSquare);
    std::string after_fill_group;
    int fill_outside = 0;
};

std::string document(const MarkParts& parts) {
    std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 "
        "24\" fill=\"none\"><g id=\"" +
        parts.outer_id + "\"><g id=\"track\">";
    for (int i = 0; i < 6; ++i) {
        svg += fmt::format("<path id=\"track-segment-{}\" d=\"{}\"/>", i + 1, parts.track_data[i]);
    }
    svg += "</g><g id=\"fill\">";
    std::string outside;
    for (int i = 1; i <= 6; ++i) {
        const std::string path =
            fmt::format("<path id=\"fill-segment-{}\" d=\"{}\"/>", i, parts.fill_data);
        (i == parts.fill_outside ? outside : svg) += path;
    }
    return svg + "</g>" + outside + parts.after_fill_group + parts.tail + "</g></svg>";
}

TEST(TrayMarkLoader, TheBundledMarkLoads) {
    auto mark = load_tray_mark_svg();
    ASSERT_TRUE(mark.has_value()) << mark.error();
    ASSERT_EQ(mark->track_outlines.size(), 6u);
    ASSERT_EQ(mark->fill_outlines.size(), 6u);
    EXPECT_FALSE(mark->tail_outline.verbs.empty());
    for (std::size_t i = 0; i < 6; ++i) {
        const Outline& track = mark->track_outlines[i];
        const Outline& fill = mark->fill_outlines[i];
        // The fill segments repeat the track, a thousandth of a unit to the left.
        ASSERT_EQ(track.verbs, fill.verbs);
        ASSERT_EQ(track.points.size(), fill.points.size());
        for (std::size_t p = 0; p < track.points.size(); ++p) {
            EXPECT_NEAR(fill.points[p].x, track.points[p].x - 0.001f, 1e-4);
            EXPECT_EQ(fill.points[p].y, track.points[p].y);
        }
        for (const OutlinePoint& point : track.points) {
            const double r = std::hypot(point.x - 12.0, point.y - 12.0);
            EXPECT_GE(r, 7.19);
            EXPECT_LE(r, 12.9);
        }
    }
    // Every path of the bundled document is written with absolute M, C, L and Z only.
    pugi::xml_document parsed;
    ASSERT_TRUE(parsed.load_string(std::string(builtin_tray_mark_svg()).c_str()));
    for (const auto& path : parsed.select_nodes("//path")) {
        const std::string d = path.node().attribute("d").value();
        EXPECT_EQ(d.find_first_not_of("MCLZ0123456789.- "), std::string::npos) << d;
    }
}

TEST(TrayMarkLoader, DefectiveDocumentsAreRefusedWithTheirReason) {
    struct Case {
        const char* name;
        std::function<void(MarkParts&)> change;
        std::string error;
    };
    const Case cases[] = {
        {"missing group", [](MarkParts& p) { p.outer_id = "mark"; }, "missing #tallyfern-tray"},
        {"relative move", [](MarkParts& p) { p.track_data[0] = "m 1 1 L 3 1 L 3 3 Z"; },
         "#track-segment-1: only absolute M, L, C and Z commands are supported"},
        {"relative cubic after a good start",
         [](MarkParts& p) { p.track_data[4] = "M 1 1 c 1 1 2 2 3 3 Z"; },
         "#track-segment-5: only absolute M, L, C and Z commands are supported"},
        {"horizontal line", [](MarkParts& p) { p.fill_data = "M 1 1 H 4 L 3 3 Z"; },
         "#fill-segment-1: only absolute M, L, C and Z commands are supported"},
        {"arc", [](MarkParts& p) { p.tail = "<path id=\"ring-tail\" d=\"M1 1A1 1 0 0 1 3 3\"/>"; },
         "#ring-tail: only absolute M, L, C and Z commands are supported"},
        {"quadratic", [](MarkParts& p) { p.track_data[1] = "M 1 1 Q 2 2 3 3"; },
         "#track-segment-2: only absolute M, L, C and Z commands are supported"},
        {"fill segment outside its group", [](MarkParts& p) { p.fill_outside = 3; },
         "#fill-segment-3 must be inside #fill"},
        {"no path data", [](MarkParts& p) { p.tail = "<path id=\"ring-tail\"/>"; },
         "#ring-tail has no path data"},
        {"not a path",
         [](MarkParts& p) { p.tail = "<rect id=\"ring-tail\" width=\"2\" height=\"2\"/>"; },
         "#ring-tail must be a path"},
        {"missing tail", [](MarkParts& p) { p.tail.clear(); }, "missing #ring-tail"},
        {"empty path data", [](MarkParts& p) { p.tail = "<path id=\"ring-tail\" d=\"\"/>"; },
         "#ring-tail: path is empty"},
        {"a lone move", [](MarkParts& p) { p.track_data[5] = "M 4 4"; },
         "#track-segment-6: path is empty"},
        {"coordinates beyond single precision",
         [](MarkParts& p) { p.track_data[2] = "M 1 1 L 1e39 1 L 3 3 Z"; },
         "#track-segment-3: path is empty"},
        {"missing coordinate", [](MarkParts& p) { p.track_data[0] = "M 1 1 L 3"; },
         "#track-segment-1: path data ends where a number is expected"},
        {"not a number", [](MarkParts& p) { p.track_data[0] = "M 1 1 L 3 x"; },
         "#track-segment-1: a number expected at offset 10"},
        {"data before the first move", [](MarkParts& p) { p.track_data[0] = "L 1 1 L 3 3"; },
         "#track-segment-1: a move command expected at offset 0"},
        {"unknown letter", [](MarkParts& p) { p.track_data[0] = "M 1 1 K 3 3"; },
         "#track-segment-1: a command letter expected at offset 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MarkParts parts;
        c.change(parts);
        const auto mark = load_tray_mark_svg(document(parts));
        ASSERT_FALSE(mark.has_value());
        EXPECT_EQ(mark.error(), c.error);
    }
}

TEST(TrayMarkLoader, AcceptsTheGrammarOfTheAbsoluteCommands) {
    MarkParts parts;
    // A lowercase close, commas, tabs and line breaks, implied lines after a move, exponents.
    parts.track_data[0] = "M1,1 3,1\t3 3z";
    parts.track_data[1] = "M 1e0 1E+0\n\rL 30e-1 1 C3,2,3,2,3,3 Z M 5 5 L 6 6 Z";
    parts.fill_data = "M.5.5L-1-2L+3 3Z";
    const auto mark = load_tray_mark_svg(document(parts));
    ASSERT_TRUE(mark.has_value()) << mark.error();
    using V = OutlineVerb;
    EXPECT_EQ(mark->track_outlines[0].verbs, (std::vector{V::Move, V::Line, V::Line, V::Close}));
    EXPECT_EQ(mark->track_outlines[0].points[1], (OutlinePoint{3, 1}));
    EXPECT_EQ(mark->track_outlines[1].verbs,
              (std::vector{V::Move, V::Line, V::Cubic, V::Close, V::Move, V::Line, V::Close}));
    EXPECT_EQ(mark->track_outlines[1].points[1], (OutlinePoint{3, 1}));
    EXPECT_EQ(mark->fill_outlines[0].points,
              (std::vector<OutlinePoint>{{0.5f, 0.5f}, {-1, -2}, {3, 3}}));
}

TEST(TrayMarkLoader, ElementsAreFoundByIdInDocumentOrder) {
    pugi::xml_document parsed;
    ASSERT_TRUE(parsed.load_string(
        "<svg><g id=\"a\"><path id=\"b\" d=\"1\"/></g><x:path xmlns:x=\"urn:x\" x:id=\"b\" "
        "d=\"2\"/></svg>"));
    auto first = tray_svg_element_by_id(parsed, "b");
    ASSERT_TRUE(first.has_value());
    EXPECT_STREQ(first->attribute("d").value(), "1");
    EXPECT_EQ(tray_svg_element_by_id(parsed, "c").error(), "missing #c");
    EXPECT_EQ(format_svg_element_error("x", "y"), "#x: y");
    // The group check walks the ancestors.
    EXPECT_EQ(parse_svg_path(parsed, "b", "svg").error(), "#b must be inside #svg");
    EXPECT_EQ(parse_svg_path(parsed, "b", "a").error(), "#b: a move command expected at offset 0");
}

TEST(TrayMarkLoader, ReaderReadsEveryCommandOfTheGrammar) {
    SvgPathReader reader("M0 0 1 1m2 2 3 3A1 1 0 015 6 7 1 1 0 1 8 8h1v2s1 2 3 4q1 2 3 4t5 6Zz");
    std::string commands;
    for (;;) {
        auto segment = reader.next();
        ASSERT_TRUE(segment.has_value()) << segment.error();
        if (!*segment) {
            break;
        }
        commands += (*segment)->command;
        if ((*segment)->command == 'A') {
            EXPECT_EQ((*segment)->arg_count, 7u);
        }
    }
    EXPECT_EQ(commands, "MLmlAAhvsqtZz");
    SvgPathReader bad_flag("M0 0 A1 1 0 2 1 5 6");
    ASSERT_TRUE(bad_flag.next().has_value());
    EXPECT_EQ(bad_flag.next().error(), "an arc flag (0 or 1) expected at offset 12");
}

TEST(TrayMarkLoaderDeath, ADefectiveBundledMarkStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH((void)require_tray_mark("<svg/>"),
                 "invalid bundled tray SVG: missing #tallyfern-tray");
    EXPECT_DEATH((void)require_tray_mark("<svg"), "invalid bundled tray SVG: .+");
}

}  // namespace
}  // namespace tallyfern::tray_icon
