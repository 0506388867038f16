// Peak heap use of the feed decoders, measured by counting every allocation of this test
// program while a measurement runs. Every unaligned form of the global allocation functions is
// replaced, so each block is freed by the function family that allocated it.

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "pricing/codecs.hpp"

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
