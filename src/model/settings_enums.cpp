#include "model/settings_enums.hpp"

namespace tallyfern {

std::string_view log_level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Error:
            return "ERROR";
        case LogLevel::Warn:
            return "WARN";
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Debug:
            return "DEBUG";
    }
    return "INFO";
}

}  // namespace tallyfern

namespace tallyfern::json {

Status Read<WindowMode>::read(const Value& v, const Reader& r, WindowMode& out) {
    auto text = r.variant_spelling(v);
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    out = *text == "floating" ? WindowMode::Floating : WindowMode::Popup;
    return {};
}

Status Read<LogLevel>::read(const Value& v, const Reader& r, LogLevel& out) {
    auto text = r.variant_spelling(v);
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    if (*text == "error") {
        out = LogLevel::Error;
    } else if (*text == "warn") {
        out = LogLevel::Warn;
    } else if (*text == "debug") {
        out = LogLevel::Debug;
    } else {
        out = LogLevel::Info;
    }
    return {};
}

}  // namespace tallyfern::json
