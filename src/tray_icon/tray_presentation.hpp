#pragma once

// The tray's tooltip and icon for the starred metrics of the enabled providers.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "model/app_settings.hpp"
#include "model/state_payloads.hpp"
#include "providers/registry.hpp"
#include "tray_icon/render.hpp"

namespace tallyfern::tray_icon {

// The tooltip's first line, and the whole tooltip when nothing is starred.
inline constexpr std::string_view kTrayTooltipHeader = "Tallyfern";

struct TrayPresentation {
    std::string tooltip;
    TrayIconImage icon;
};

// The tooltip lists every reading of the enabled providers' starred metrics, in provider and
// metric order, joined with " · "; the icon gauges the first reading with a share, or is the
// packaged image when none has one.
TrayPresentation build_tray_presentation(const UsageState& usage, const AppSettings& settings,
                                         const providers::ProviderRegistry& registry);

// The packaged image, decoded once; the program stops when it is defective.
const TrayIconImage& packaged_tray_image();

// A 32 x 32 PNG as straight-alpha RGBA.
[[nodiscard]] std::expected<TrayIconImage, std::string> decode_tray_png(
    std::span<const unsigned char> png);

// The decoded image, or the program stops: "bundled Tallyfern tray mark must be a valid PNG".
TrayIconImage require_tray_png(std::span<const unsigned char> png);

}  // namespace tallyfern::tray_icon
