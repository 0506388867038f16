// Peak heap use of the feed decoders, measured by counting every allocation of this test
// program while a measurement runs. Every unaligned form of the global allocation functions is
// replaced, so each block is freed by the function family that allocated it.

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "pricing/cache_files.hpp"
#include "pricing/codecs.hpp"
#include "pricing/fetch_state.hpp"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void* counted_alloc(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    if (g_counting.load(std::memory_order_relaxed)) {
        const long long now = g_live.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                              static_cast<long long>(malloc_usable_size(p));
        long long peak = g_peak.load();
        while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
        }
    }
    return p;
}

void counted_free(void* p) {
    if (p == nullptr) {
        return;
    }
    if (g_counting.load(std::memory_order_relaxed)) {
        g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    }
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
    return counted_alloc(size);
}
void* operator new[](std::size_t size) {
    return counted_alloc(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted_alloc(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted_alloc(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    counted_free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    counted_free(p);
}
void operator delete(void* p) noexcept {
    counted_free(p);
}
void operator delete[](void* p) noexcept {
    counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    counted_free(p);
}

namespace tallyfern::pricing {
namespace {

// The peak of heap bytes held at once while `work` runs, above what was held before.
template <class Work>
long long peak_bytes(Work&& work) {
    g_live = 0;
    g_peak = 0;
    g_counting = true;
    work();
    g_counting = false;
    return g_peak.load();
}

TEST(FeedMemory, PaddingInAFeedCostsNoTree) {
    // Four million zeros in an array (8 MB): as a whole-document tree, well over 100 MB.
    std::string padding = "[";
    for (int i = 0; i < 4'000'000; ++i) {
        padding += i == 0 ? "0" : ",0";
    }
    padding += "]";
    const std::string litellm = R"({"pad":)" + padding +
                                R"(,"m":{"input_cost_per_token":1e-6,"output_cost_per_token":2e-6,)"
                                R"("extra":)" +
                                padding + "}}";
    const std::string models_dev = R"({"pad":)" + padding +
                                   R"(,"p":{"models":{"m":{"cost":)"
                                   R"({"input":1,"output":2,"x":)" +
                                   padding + "}}}}}";
    struct Case {
        const char* name;
        const std::string& feed;
        std::expected<CompactCatalog, FeedError> (*decode)(std::string_view);
    };
    for (const Case& c : {Case{"litellm", litellm, pricing_decode_litellm},
                          Case{"models_dev", models_dev, pricing_decode_models_dev}}) {
        SCOPED_TRACE(c.name);
        std::optional<std::expected<CompactCatalog, FeedError>> result;
        const long long peak = peak_bytes([&] { result.emplace(c.decode(c.feed)); });
        ASSERT_TRUE(*result);
        EXPECT_EQ((*result)->models.size(), 1u);
        EXPECT_LT(peak, static_cast<long long>(c.feed.size()))
            << "peak heap " << peak << " bytes for a feed of " << c.feed.size();
    }
}

}  // namespace
}  // namespace tallyfern::pricing

namespace tallyfern::pricing {
namespace {

// A cached compact catalog padded with members the reader skips, read from a real file in the
// cache folder: the reader holds the file's bytes and the models, never a tree of them.
TEST(FeedMemory, PaddedCompactCatalogFileCostsNoTree) {
    std::string padding = "[";
    for (int i = 0; i < 4'000'000; ++i) {
        padding += i == 0 ? "0" : ",0";
    }
    padding += "]";
    const std::string file = R"({"retrieved_at":"2026-03-01","pad":)" + padding +
                             R"(,"models":{"m":{"i":1,"o":2,"cw":1,"cr":0.5,"x":)" + padding +
                             R"(},"n":{"i":3,"o":4,"cw":3,"cr":0.3,"pad":{"deep":)" + padding +
                             "}}}}";
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("tallyfern-compact-memory-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        std::ofstream out(dir / std::string(price_source_file_name(PriceSource::litellm)),
                          std::ios::binary);
        out << file;
    }
    std::optional<std::expected<CompactCatalog, PricingError>> result;
    const long long peak = peak_bytes([&] {
        result.emplace(pricing_load_catalog(dir, PriceSource::litellm, R"({"models":{}})"));
    });
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->models.size(), 2u);
    EXPECT_EQ((*result)->retrieved_at, "2026-03-01");
    EXPECT_EQ((*result)->models.at("n").output, 4.0);
    // The bytes of the file once, and a little more.
    EXPECT_LT(peak, static_cast<long long>(file.size()) * 3 / 2)
        << "peak heap " << peak << " bytes for a file of " << file.size();
}

}  // namespace
}  // namespace tallyfern::pricing
