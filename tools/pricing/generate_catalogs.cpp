// Produces the built-in price catalogs from snapshots of the two public feeds, with the
// program's own codecs:
//
//   tallyfern_pricing_catalogs --litellm FEED --litellm-overlay OVERLAY --models-dev FEED
//       --litellm-retrieved-at TIME --models-dev-retrieved-at TIME --out DIR
//
// writes DIR/litellm.json and DIR/models_dev.json in the compact catalog form. The overlay is a
// small document in the LiteLLM feed's own form whose entries are put over the feed's.

#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "pricing/cache_files.hpp"
#include "pricing/codecs.hpp"
#include "pricing/compact_catalog.hpp"

namespace {

using namespace tallyfern::pricing;

int fail(std::string_view message) {
    fmt::print(stderr, "tallyfern_pricing_catalogs: {}\n", message);
    return 1;
}

std::optional<CompactCatalog> decode(const std::string& path, bool models_dev) {
    const auto bytes = read_utf8_file(path);
    if (!bytes) {
        fail(fmt::format("{} cannot be read as UTF-8 text", path));
        return std::nullopt;
    }
    auto catalog = models_dev ? pricing_decode_models_dev(*bytes) : pricing_decode_litellm(*bytes);
    if (!catalog) {
        fail(fmt::format("{}: {}", path, feed_error_text(catalog.error())));
        return std::nullopt;
    }
    return std::move(*catalog);
}

bool write(const std::string& dir, std::string_view name, const CompactCatalog& catalog) {
    const auto path = std::filesystem::path(dir) / name;
    if (auto written = pricing_write_cache_file(path, serialize_compact_catalog(catalog));
        !written) {
        fail(fmt::format("{}: {}", path.string(), pricing_error_text(written.error())));
        return false;
    }
    fmt::print("{}: {} models\n", path.string(), catalog.models.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string, std::less<>> options;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view flag = argv[i];
        if (!flag.starts_with("--")) {
            return fail(fmt::format("unexpected argument {}", flag));
        }
        options[std::string(flag.substr(2))] = argv[i + 1];
    }
    for (const char* required : {"litellm", "litellm-overlay", "models-dev", "litellm-retrieved-at",
                                 "models-dev-retrieved-at", "out"}) {
        if (!options.contains(required)) {
            return fail(fmt::format("missing --{}", required));
        }
    }

    auto litellm = decode(options["litellm"], false);
    auto overlay = decode(options["litellm-overlay"], false);
    auto models_dev = decode(options["models-dev"], true);
    if (!litellm || !overlay || !models_dev) {
        return 1;
    }
    CompactCatalog builtin_litellm = pricing_merge_catalog(std::move(*litellm), *overlay);
    builtin_litellm.retrieved_at = options["litellm-retrieved-at"];
    models_dev->retrieved_at = options["models-dev-retrieved-at"];
    if (!write(options["out"], "litellm.json", builtin_litellm) ||
        !write(options["out"], "models_dev.json", *models_dev)) {
        return 1;
    }
    return 0;
}
