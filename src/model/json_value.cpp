#include "model/json_value.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tallyfern::json {

double Value::as_double() const {
    switch (kind_) {
        case Kind::unsigned_integer:
            return static_cast<double>(std::get<std::uint64_t>(data_));
        case Kind::signed_integer:
            return static_cast<double>(std::get<std::int64_t>(data_));
        case Kind::floating:
            return std::get<double>(data_);
        default:
            return 0;
    }
}

const Value* Value::find(std::string_view key) const {
    if (kind_ != Kind::object) {
        return nullptr;
    }
    const auto& members = std::get<Object>(data_);
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        if (it->key == key) {
            return &it->value;
        }
    }
    return nullptr;
}

namespace {

Value merged(const Value& v) {
    switch (v.kind()) {
        case Kind::array: {
            Array items;
            items.reserve(v.items().size());
            for (const auto& item : v.items()) {
                items.push_back(merged(item));
            }
            return Value::make_array(std::move(items));
        }
        case Kind::object: {
            std::vector<const Member*> order;
            order.reserve(v.members().size());
            for (const auto& m : v.members()) {
                order.push_back(&m);
            }
            std::stable_sort(order.begin(), order.end(),
                             [](const Member* a, const Member* b) { return a->key < b->key; });
            Object members;
            for (std::size_t k = 0; k < order.size(); ++k) {
                if (k + 1 < order.size() && order[k + 1]->key == order[k]->key) {
                    continue;  // the later value wins
                }
                members.push_back(Member{order[k]->key, 0, merged(order[k]->value)});
            }
            return Value::make_object(std::move(members));
        }
        case Kind::null:
            return Value::make_null();
        case Kind::boolean:
            return Value::make_bool(v.as_bool());
        case Kind::unsigned_integer:
            return Value::make_unsigned(v.as_unsigned());
        case Kind::signed_integer:
            return Value::make_signed(v.as_signed());
        case Kind::floating:
            return Value::make_double(v.as_double());
        case Kind::string:
            return Value::make_string(v.as_string());
        case Kind::missing:
            break;
    }
    return Value{};
}

}  // namespace

std::optional<Document> Document::parse_merged(std::string_view text, std::string* error) {
    Document parsed = parse(text);
    if (parsed.syntax_error_) {
        if (error != nullptr) {
            *error = parsed.syntax_error_text();
        }
        return std::nullopt;
    }
    Document doc;
    doc.from_text_ = false;
    doc.root_ = merged(parsed.root_);
    return doc;
}

Position Document::position(std::size_t offset) const {
    const auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
    const auto count = static_cast<std::size_t>(it - line_starts_.begin());
    const std::size_t start = count == 0 ? 0 : line_starts_[count - 1];
    return Position{count + 1, offset - start};
}

std::string Document::locate(std::string_view message, std::size_t offset) const {
    if (!from_text_) {
        return std::string(message);
    }
    const Position p = position(offset);
    return fmt::format("{} at line {} column {}", message, p.line, p.column);
}

std::string Document::syntax_error_text() const {
    if (!syntax_error_) {
        return {};
    }
    return locate(syntax_error_->message, syntax_error_->offset);
}

}  // namespace tallyfern::json
