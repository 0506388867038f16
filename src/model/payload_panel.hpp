#pragma once

// The two panel-placement answers.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "model/settings_enums.hpp"

namespace tallyfern {

enum class PanelHeightMode : std::uint8_t { Automatic, Manual };

enum class PanelResizeEdge : std::uint8_t { Top, Bottom };

}  // namespace tallyfern

namespace tallyfern::json {

template <>
struct EnumSpellings<PanelHeightMode> {
    static constexpr std::array<std::string_view, 2> spellings{"automatic", "manual"};
};
template <>
struct EnumSpellings<PanelResizeEdge> {
    static constexpr std::array<std::string_view, 2> spellings{"top", "bottom"};
};

}  // namespace tallyfern::json
