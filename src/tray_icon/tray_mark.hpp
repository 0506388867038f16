#pragma once

// The program's mark as the tray icon draws it: the outlines of the bundled SVG document.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "tray_icon/outline.hpp"

namespace tallyfern::tray_icon {

// The id of the mark's outer group.
inline constexpr std::string_view kTrayMarkGroupId = "tallyfern-tray";

struct TrayMark {
    // Segments 1 to 6 of the ring.
    std::vector<Outline> track_outlines;
    std::vector<Outline> fill_outlines;
    Outline tail_outline;
};

// The bundled mark.
[[nodiscard]] std::expected<TrayMark, std::string> load_tray_mark_svg();
// The mark of this SVG document.
[[nodiscard]] std::expected<TrayMark, std::string> load_tray_mark_svg(std::string_view document);

// The mark, or the program stops with "invalid bundled tray SVG: {error}".
TrayMark require_tray_mark(std::string_view document);

// The first element in document order whose id is `id`; else "missing #{id}".
[[nodiscard]] std::expected<pugi::xml_node, std::string> tray_svg_element_by_id(
    const pugi::xml_document& document, std::string_view id);

// The outline of the `path` element `element_id`, which must lie inside the element `group_id`
// when one is given. Only absolute M, L, C and Z (or z) are accepted.
[[nodiscard]] std::expected<Outline, std::string> parse_svg_path(
    const pugi::xml_document& document, std::string_view element_id,
    std::optional<std::string_view> group_id);

// "#{id}: {message}".
std::string format_svg_element_error(std::string_view element_id, std::string_view message);

}  // namespace tallyfern::tray_icon
