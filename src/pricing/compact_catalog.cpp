#include "pricing/compact_catalog.hpp"

#include "model/json_escape.hpp"
#include "model/number_text.hpp"
#include "pricing/records.hpp"

namespace tallyfern::pricing {

namespace {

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
    auto file = json::read_text<CompactCatalogFile>(bytes);
    if (!file) {
        return std::unexpected(FeedError::invalid_json(std::move(file.error().message)));
    }
    return CompactCatalog{std::move(file->retrieved_at), std::move(file->models)};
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
