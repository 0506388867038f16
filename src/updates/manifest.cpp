#include "updates/manifest.hpp"

#include <nlohmann/json.hpp>

#include "model/timestamp.hpp"

namespace tallyfern::updates {
namespace {

UpdateFailure other(std::string text) {
    return {UpdateFailureKind::Other, std::move(text)};
}

std::expected<std::optional<std::string>, UpdateFailure> optional_string(
    const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        return std::unexpected(
            other(std::string("invalid type for `") + key + "`: expected a string"));
    }
    return it->get<std::string>();
}

}  // namespace

std::expected<ReleaseManifest, UpdateFailure> parse_release_manifest(std::string_view body) {
    if (body.size() > kMaxManifestBytes) {
        return std::unexpected(other("the release JSON is larger than 1 MiB"));
    }
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded()) {
        return std::unexpected(
            UpdateFailure{UpdateFailureKind::Transport, "error decoding response body: not JSON"});
    }
    if (!json.is_object()) {
        return std::unexpected(other("the release JSON is not an object"));
    }
    ReleaseManifest manifest;
    auto version = optional_string(json, "version");
    if (!version) {
        return std::unexpected(std::move(version.error()));
    }
    if (!*version) {
        return std::unexpected(other("missing field `version`"));
    }
    auto semantic = parse_semantic_version(**version);
    if (!semantic) {
        return std::unexpected(other("invalid value for `version`: not a semantic version"));
    }
    manifest.version = std::move(**version);
    manifest.semantic_version = std::move(*semantic);

    auto notes = optional_string(json, "notes");
    auto pub_date = optional_string(json, "pub_date");
    auto url = optional_string(json, "url");
    auto signature = optional_string(json, "signature");
    for (auto* field : {&notes, &pub_date, &url, &signature}) {
        if (!*field) {
            return std::unexpected(std::move(field->error()));
        }
    }
    if (*pub_date) {
        if (auto parsed = parse_rfc3339(**pub_date); !parsed) {
            return std::unexpected(other("invalid value for `pub_date`: " + parsed.error()));
        }
    }
    manifest.notes = std::move(*notes);
    manifest.url = std::move(*url);
    manifest.signature = std::move(*signature);
    if (const auto it = json.find("platforms"); it != json.end() && !it->is_null()) {
        if (!it->is_object()) {
            return std::unexpected(other("invalid type for `platforms`: expected an object"));
        }
        for (const auto& [key, entry] : it->items()) {
            if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() ||
                !entry.contains("signature") || !entry["signature"].is_string()) {
                return std::unexpected(other("invalid value for `platforms`: the entry " + key +
                                             " needs `url` and `signature` strings"));
            }
        }
        manifest.platforms_json = it->dump();
    }
    return manifest;
}

std::expected<ReleasePackage, UpdateFailure> select_release_package(const ReleaseManifest& manifest,
                                                                    std::string_view target,
                                                                    std::string_view arch,
                                                                    std::string_view bundle_type) {
    if (manifest.platforms_json) {
        const auto platforms = nlohmann::json::parse(*manifest.platforms_json);
        const std::string base = std::string(target) + "-" + std::string(arch);
        for (const std::string& key : {base + "-" + std::string(bundle_type), base}) {
            if (const auto it = platforms.find(key); it != platforms.end()) {
                return ReleasePackage{(*it)["url"].get<std::string>(),
                                      (*it)["signature"].get<std::string>()};
            }
        }
        return std::unexpected(
            other("the platform " + base + " was not found on the updater response"));
    }
    if (!manifest.url) {
        return std::unexpected(other("the `url` field was not set on the updater response"));
    }
    if (!manifest.signature) {
        return std::unexpected(other("the `signature` field was not set on the updater response"));
    }
    return ReleasePackage{*manifest.url, *manifest.signature};
}

}  // namespace tallyfern::updates
