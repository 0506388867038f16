#include "tray_icon/tray_mark.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "tray_icon/builtin_resources.hpp"
#include "tray_icon/svg_path.hpp"

namespace tallyfern::tray_icon {
namespace {

constexpr std::string_view kOnlyAbsolute = "only absolute M, L, C and Z commands are supported";
constexpr std::string_view kEmptyPath = "path is empty";

// The local part of a possibly prefixed XML name.
std::string_view local_name(const char* name) {
    const std::string_view whole(name);
    const auto colon = whole.rfind(':');
    return colon == std::string_view::npos ? whole : whole.substr(colon + 1);
}

// The first attribute whose local name is `name`.
pugi::xml_attribute attribute_named(const pugi::xml_node& node, std::string_view name) {
    for (const pugi::xml_attribute& attribute : node.attributes()) {
        if (local_name(attribute.name()) == name) {
            return attribute;
        }
    }
    return {};
}

bool carries_id(const pugi::xml_node& node, std::string_view id) {
    const pugi::xml_attribute attribute = attribute_named(node, "id");
    return attribute && std::string_view(attribute.value()) == id;
}

bool finite_bounds(const Outline& outline) {
    for (const OutlinePoint& point : outline.points) {
        if (!std::isfinite(point.x) || !std::isfinite(point.y)) {
            return false;
        }
    }
    return true;
}

std::expected<Outline, std::string> convert_path_data(std::string_view data) {
    Outline outline;
    SvgPathReader reader(data);
    const auto f = [](double value) { return static_cast<float>(value); };
    for (;;) {
        auto segment = reader.next();
        if (!segment) {
            return std::unexpected(segment.error());
        }
        if (!*segment) {
            break;
        }
        const auto& a = (*segment)->args;
        switch ((*segment)->command) {
            case 'M':
                outline.move_to(f(a[0]), f(a[1]));
                break;
            case 'L':
                outline.line_to(f(a[0]), f(a[1]));
                break;
            case 'C':
                outline.cubic_to(f(a[0]), f(a[1]), f(a[2]), f(a[3]), f(a[4]), f(a[5]));
                break;
            case 'Z':
            case 'z':
                outline.close();
                break;
            default:
                return std::unexpected(std::string(kOnlyAbsolute));
        }
    }
    // Nothing beyond a first move draws nothing.
    const bool drawn = outline.verbs.size() > 1 ||
                       (outline.verbs.size() == 1 && outline.verbs[0] != OutlineVerb::Move);
    if (!drawn || !finite_bounds(outline)) {
        return std::unexpected(std::string(kEmptyPath));
    }
    return outline;
}

}  // namespace

std::string format_svg_element_error(std::string_view element_id, std::string_view message) {
    return fmt::format("#{}: {}", element_id, message);
}

std::expected<pugi::xml_node, std::string> tray_svg_element_by_id(
    const pugi::xml_document& document, std::string_view id) {
    // Document order: depth first, each node before its children.
    pugi::xml_node node = document.first_child();
    while (node) {
        if (node.type() == pugi::node_element && carries_id(node, id)) {
            return node;
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && !node.next_sibling()) {
            node = node.parent();
        }
        if (node) {
            node = node.next_sibling();
        }
    }
    return std::unexpected(fmt::format("missing #{}", id));
}

std::expected<Outline, std::string> parse_svg_path(const pugi::xml_document& document,
                                                   std::string_view element_id,
                                                   std::optional<std::string_view> group_id) {
    auto element = tray_svg_element_by_id(document, element_id);
    if (!element) {
        return std::unexpected(element.error());
    }
    if (local_name(element->name()) != "path") {
        return std::unexpected(fmt::format("#{} must be a path", element_id));
    }
    if (group_id) {
        bool inside = false;
        for (pugi::xml_node node = *element; node; node = node.parent()) {
            if (carries_id(node, *group_id)) {
                inside = true;
                break;
            }
        }
        if (!inside) {
            return std::unexpected(fmt::format("#{} must be inside #{}", element_id, *group_id));
        }
    }
    const pugi::xml_attribute data = attribute_named(*element, "d");
    if (!data) {
        return std::unexpected(fmt::format("#{} has no path data", element_id));
    }
    auto outline = convert_path_data(data.value());
    if (!outline) {
        return std::unexpected(format_svg_element_error(element_id, outline.error()));
    }
    return outline;
}

std::expected<TrayMark, std::string> load_tray_mark_svg(std::string_view text) {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
    if (!parsed) {
        return std::unexpected(fmt::format("{} at offset {}", parsed.description(), parsed.offset));
    }
    if (auto group = tray_svg_element_by_id(document, kTrayMarkGroupId); !group) {
        return std::unexpected(group.error());
    }
    TrayMark mark;
    mark.track_outlines.reserve(6);
    mark.fill_outlines.reserve(6);
    for (int i = 1; i <= 6; ++i) {
        auto track = parse_svg_path(document, fmt::format("track-segment-{}", i), "track");
        if (!track) {
            return std::unexpected(track.error());
        }
        mark.track_outlines.push_back(std::move(*track));
        auto fill = parse_svg_path(document, fmt::format("fill-segment-{}", i), "fill");
        if (!fill) {
            return std::unexpected(fill.error());
        }
        mark.fill_outlines.push_back(std::move(*fill));
    }
    auto tail = parse_svg_path(document, "ring-tail", std::nullopt);
    if (!tail) {
        return std::unexpected(tail.error());
    }
    mark.tail_outline = std::move(*tail);
    return mark;
}

TrayMark require_tray_mark(std::string_view document) {
    auto mark = load_tray_mark_svg(document);
    if (!mark) {
        std::fprintf(stderr, "invalid bundled tray SVG: %s\n", mark.error().c_str());
        std::abort();
    }
    return std::move(*mark);
}

std::expected<TrayMark, std::string> load_tray_mark_svg() {
    return load_tray_mark_svg(builtin_tray_mark_svg());
}

}  // namespace tallyfern::tray_icon
