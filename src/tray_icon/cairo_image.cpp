#include "tray_icon/cairo_image.hpp"

#include <cstring>

namespace tallyfern::tray_icon {

TrayIconImage straight_rgba(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    TrayIconImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    std::size_t out = 0;
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = data + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            std::uint32_t pixel = 0;
            std::memcpy(&pixel, row + static_cast<std::ptrdiff_t>(x) * 4, 4);
            const std::uint32_t a = pixel >> 24;
            const std::uint32_t channels[3] = {(pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF,
                                               pixel & 0xFF};
            for (const std::uint32_t c : channels) {
                // Undo the premultiplication, to the nearest value.
                image.rgba[out++] = a == 0 ? 0 : static_cast<std::uint8_t>((c * 255 + a / 2) / a);
            }
            image.rgba[out++] = static_cast<std::uint8_t>(a);
        }
    }
    return image;
}

}  // namespace tallyfern::tray_icon
