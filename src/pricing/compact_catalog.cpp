#include "pricing/compact_catalog.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/json_escape.hpp"
#include "model/number_text.hpp"
#include "pricing/records.hpp"

namespace tallyfern::pricing {

namespace {

using Json = nlohmann::json;

// Reads the compact form with nlohmann's event parser, so no tree of the file is ever built:
// memory stays with the models kept, in a vector sorted once at the end. The rules are those of
// the record reader: the root and "models" must be objects, "models" is required and
// "retrieved_at" a text or null, each at most once; in a model i, o, cw and cr are required
// numbers, ia, oa, cwa, cra and fast numbers or null, cre a flag or null, none of them twice;
// other members are read over; a later model of the same name wins. Nesting deeper than 128, a
// number too large for a double and anything after the root fail the file.
class CompactCatalogEvents final : public nlohmann::json_sax<Json> {
  public:
    bool null() override { return scalar(Kind::Null, 0); }
    bool boolean(bool b) override { return scalar(b ? Kind::True : Kind::False, 0); }
    bool number_integer(number_integer_t n) override {
        return scalar(Kind::Number, static_cast<double>(n));
    }
    bool number_unsigned(number_unsigned_t n) override {
        return scalar(Kind::Number, static_cast<double>(n));
    }
    bool number_float(number_float_t n, const string_t&) override {
        if (!std::isfinite(n)) {
            return fail("number out of range");
        }
        return scalar(Kind::Number, n);
    }
    bool string(string_t& text) override {
        if (depth_ == 1 && key_ == Key::RetrievedAt) {
            retrieved_at_ = std::move(text);
            return true;
        }
        return scalar(Kind::Text, 0);
    }
    bool binary(binary_t&) override { return scalar(Kind::Text, 0); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool key(string_t& key) override {
        if (depth_ == 1) {
            key_ = key == "models"         ? Key::Models
                   : key == "retrieved_at" ? Key::RetrievedAt
                                           : Key::Other;
            if (key_ != Key::Other) {
                const std::size_t bit = key_ == Key::Models ? 1 : 2;
                if ((root_seen_ & bit) != 0) {
                    return fail("duplicate field `" + key + "`");
                }
                root_seen_ |= bit;
            }
        } else if (depth_ == 2 && in_models_) {
            name_ = std::move(key);
        } else if (depth_ == 3 && in_model_) {
            field_ = kFieldCount;
            for (std::size_t f = 0; f < kFieldCount; ++f) {
                if (key == kFieldNames[f]) {
                    field_ = f;
                }
            }
            if (field_ != kFieldCount) {
                if ((fields_seen_ & (1u << field_)) != 0) {
                    return fail("duplicate field `" + key + "`");
                }
                fields_seen_ |= 1u << field_;
            }
        }
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override {
        return fail(error.what());
    }

    // The catalog once the whole text has been read.
    std::expected<CompactCatalog, std::string> finish() {
        if (error_) {
            return std::unexpected(std::move(*error_));
        }
        if ((root_seen_ & 1) == 0) {
            return std::unexpected("missing field `models`");
        }
        // Stable, so that of two models of one name the later one comes last and is kept.
        std::stable_sort(models_.begin(), models_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        CompactCatalog catalog;
        catalog.retrieved_at = std::move(retrieved_at_);
        for (std::size_t i = 0; i < models_.size(); ++i) {
            if (i + 1 < models_.size() && models_[i + 1].first == models_[i].first) {
                continue;
            }
            catalog.models.emplace_hint(catalog.models.end(), std::move(models_[i].first),
                                        models_[i].second);
        }
        return catalog;
    }

  private:
    enum class Kind { Null, True, False, Number, Text, Object, Array };
    enum class Key { Other, Models, RetrievedAt };
    enum Field : std::size_t { kI, kO, kCw, kCr, kIa, kOa, kCwa, kCra, kFast, kCre, kFieldCount };
    static constexpr std::array<std::string_view, kFieldCount> kFieldNames{
        "i", "o", "cw", "cr", "ia", "oa", "cwa", "cra", "fast", "cre"};
    static constexpr int kMaxDepth = 128;

    bool fail(std::string message) {
        if (!error_) {
            error_ = std::move(message);
        }
        return false;
    }

    // A value at the current depth (before a container opens, for its own place).
    bool value(Kind kind, double number) {
        if (depth_ == 0) {
            return kind == Kind::Object || fail("invalid type: expected struct CompactCatalog");
        }
        if (depth_ == 1) {
            if (key_ == Key::Models) {
                return kind == Kind::Object || fail("invalid type: expected a map");
            }
            if (key_ == Key::RetrievedAt) {
                return kind == Kind::Null || fail("invalid type: expected a string");
            }
            return true;
        }
        if (depth_ == 2 && in_models_) {
            return kind == Kind::Object || fail("invalid type: expected struct CompactModel");
        }
        if (depth_ == 3 && in_model_ && field_ != kFieldCount) {
            if (kind == Kind::Null && field_ >= kIa) {
                return true;
            }
            if (field_ == kCre) {
                if (kind != Kind::True && kind != Kind::False) {
                    return fail("invalid type: expected a boolean");
                }
                model_.cre = kind == Kind::True;
                return true;
            }
            if (kind != Kind::Number) {
                return fail("invalid type: expected f64");
            }
            set_number(number);
        }
        return true;
    }

    void set_number(double v) {
        switch (field_) {
            case kI:
                model_.i = v;
                break;
            case kO:
                model_.o = v;
                break;
            case kCw:
                model_.cw = v;
                break;
            case kCr:
                model_.cr = v;
                break;
            case kIa:
                model_.ia = v;
                break;
            case kOa:
                model_.oa = v;
                break;
            case kCwa:
                model_.cwa = v;
                break;
            case kCra:
                model_.cra = v;
                break;
            case kFast:
                model_.fast = v;
                break;
            default:
                break;
        }
    }

    bool scalar(Kind kind, double number) { return value(kind, number); }

    bool open(bool object) {
        if (!value(object ? Kind::Object : Kind::Array, 0)) {
            return false;
        }
        if (depth_ == 1 && key_ == Key::Models) {
            in_models_ = true;
        } else if (depth_ == 2 && in_models_) {
            in_model_ = true;
            model_ = CompactModel{};
            fields_seen_ = 0;
        }
        if (++depth_ > kMaxDepth) {
            return fail("recursion limit exceeded");
        }
        return true;
    }

    bool close() {
        --depth_;
        if (depth_ == 2 && in_model_) {
            in_model_ = false;
            constexpr unsigned kRequired = (1u << kI) | (1u << kO) | (1u << kCw) | (1u << kCr);
            if ((fields_seen_ & kRequired) != kRequired) {
                for (std::size_t f = 0; f < 4; ++f) {
                    if ((fields_seen_ & (1u << f)) == 0) {
                        return fail("missing field `" + std::string(kFieldNames[f]) + "`");
                    }
                }
            }
            models_.emplace_back(std::move(name_), model_price_from(model_));
        } else if (depth_ == 1 && in_models_) {
            in_models_ = false;
        }
        return true;
    }

    int depth_ = 0;
    Key key_ = Key::Other;
    unsigned root_seen_ = 0;
    bool in_models_ = false;
    bool in_model_ = false;
    std::string name_;
    std::size_t field_ = kFieldCount;
    unsigned fields_seen_ = 0;
    CompactModel model_;
    std::optional<std::string> retrieved_at_;
    std::vector<std::pair<std::string, ModelPrice>> models_;
    std::optional<std::string> error_;
};

void append_member(std::string& out, std::string_view key, double value) {
    out += ",\"";
    out += key;
    out += "\":";
    json::append_json_number(out, value);
}

void append_optional(std::string& out, std::string_view key, const std::optional<double>& value) {
    if (value) {
        append_member(out, key, *value);
    }
}

}  // namespace

std::expected<CompactCatalog, FeedError> deserialize_compact_catalog(std::string_view bytes) {
    CompactCatalogEvents events;
    const bool parsed = Json::sax_parse(bytes.begin(), bytes.end(), &events);
    auto catalog = events.finish();
    if (!catalog || !parsed) {
        return std::unexpected(
            FeedError::invalid_json(catalog ? std::string("parse failed") : catalog.error()));
    }
    return std::move(*catalog);
}

std::string serialize_compact_catalog(const CompactCatalog& catalog) {
    std::string out;
    out.reserve(32 + catalog.models.size() * 96);
    out += "{\"retrieved_at\":";
    if (catalog.retrieved_at) {
        json::append_quoted_bytes(out, *catalog.retrieved_at);
    } else {
        out += "null";
    }
    out += ",\"models\":{";
    bool first = true;
    for (const auto& [name, price] : catalog.models) {
        if (!first) {
            out += ',';
        }
        first = false;
        const CompactModel model = compact_model_from(price);
        json::append_quoted_bytes(out, name);
        out += ":{\"i\":";
        json::append_json_number(out, model.i);
        append_member(out, "o", model.o);
        append_member(out, "cw", model.cw);
        append_member(out, "cr", model.cr);
        append_optional(out, "ia", model.ia);
        append_optional(out, "oa", model.oa);
        append_optional(out, "cwa", model.cwa);
        append_optional(out, "cra", model.cra);
        append_optional(out, "fast", model.fast);
        if (model.cre) {
            out += *model.cre ? ",\"cre\":true" : ",\"cre\":false";
        }
        out += '}';
    }
    out += "}}";
    return out;
}

CompactCatalog pricing_merge_catalog(CompactCatalog builtin, const CompactCatalog& cached) {
    for (const auto& [name, price] : cached.models) {
        builtin.models.insert_or_assign(name, price);
    }
    if (cached.retrieved_at) {
        builtin.retrieved_at = cached.retrieved_at;
    }
    return builtin;
}

}  // namespace tallyfern::pricing
