#include "tray_icon/tray_presentation.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <cairo.h>
#include <fmt/format.h>

#include "service/tray_reading.hpp"
#include "tray_icon/builtin_resources.hpp"
#include "tray_icon/cairo_image.hpp"

namespace tallyfern::tray_icon {
namespace {

constexpr std::string_view kSeparator = " \u00B7 ";

struct PngSource {
    std::span<const unsigned char> bytes;
    std::size_t at = 0;
};

cairo_status_t read_png(void* closure, unsigned char* data, unsigned int length) {
    auto* source = static_cast<PngSource*>(closure);
    if (source->bytes.size() - source->at < length) {
        return CAIRO_STATUS_READ_ERROR;
    }
    std::memcpy(data, source->bytes.data() + source->at, length);
    source->at += length;
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::expected<TrayIconImage, std::string> decode_tray_png(std::span<const unsigned char> png) {
    PngSource source{png};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(read_png, &source);
    if (const cairo_status_t status = cairo_surface_status(surface);
        status != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::unexpected(std::string(cairo_status_to_string(status)));
    }
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    if (width != static_cast<int>(kTrayIconSize) || height != static_cast<int>(kTrayIconSize) ||
        cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
        cairo_surface_destroy(surface);
        return std::unexpected(
            fmt::format("the image is {} x {} without alpha or of another size", width, height));
    }
    TrayIconImage image = straight_rgba(surface);
    cairo_surface_destroy(surface);
    return image;
}

TrayIconImage require_tray_png(std::span<const unsigned char> png) {
    auto image = decode_tray_png(png);
    if (!image) {
        std::fprintf(stderr, "bundled Tallyfern tray mark must be a valid PNG\n");
        std::abort();
    }
    return std::move(*image);
}

const TrayIconImage& packaged_tray_image() {
    static std::once_flag once;
    static const TrayIconImage* image = nullptr;
    std::call_once(once, [] { image = new TrayIconImage(require_tray_png(builtin_tray_png())); });
    return *image;
}

TrayPresentation build_tray_presentation(const UsageState& usage, const AppSettings& settings,
                                         const providers::ProviderRegistry& registry) {
    TrayPresentation presentation{std::string(kTrayTooltipHeader), {}};
    const service::TrayMetricReading* gauge = nullptr;
    std::vector<std::vector<service::TrayMetricReading>> groups;
    for (const ProviderLayout& layout : settings.providers) {
        if (!layout.enabled) {
            continue;
        }
        if (auto readings = service::tray_provider_readings(layout, registry, usage, settings)) {
            groups.push_back(std::move(*readings));
        }
    }
    bool first = true;
    for (const auto& group : groups) {
        for (const service::TrayMetricReading& reading : group) {
            presentation.tooltip += first ? "\n" : kSeparator;
            presentation.tooltip += reading.line_text;
            first = false;
            if (gauge == nullptr && reading.has_fraction) {
                gauge = &reading;
            }
        }
    }
    presentation.icon = gauge != nullptr ? render_tray_icon(gauge->fraction, gauge->left_fraction)
                                         : packaged_tray_image();
    return presentation;
}

}  // namespace tallyfern::tray_icon
