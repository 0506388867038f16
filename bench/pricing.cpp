// Start-up cost of the built-in price documents and the cost of price lookups over them.
//
// "Load" parses the three built-in documents (supplement, LiteLLM and models_dev compact
// catalogs) into a snapshot, as the pricing service does at start-up with an empty cache folder.
// "FirstLookup" is one lookup on a snapshot just loaded. "Cold" looks every model name of both
// built-in catalogs up on a snapshot whose memo is empty (alias rules, resolution order, family
// match); "ColdMiss" looks up names that no table prices, the slowest path (every alias rule and a
// full family scan). "Memoised" repeats lookups of names already remembered.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pricing/builtin_documents.hpp"
#include "pricing/cache_files.hpp"

namespace {

using namespace tallyfern::pricing;

const std::filesystem::path kNoCache = "/nonexistent/tallyfern-bench/pricing";

std::shared_ptr<const PricingSnapshot> load() {
    static const BuiltinDocuments documents = builtin_documents();
    auto snapshot = load_pricing_snapshot(kNoCache, documents);
    if (!snapshot) {
        std::abort();
    }
    return *snapshot;
}

std::vector<std::string> all_names(const PricingSnapshot& snapshot) {
    std::vector<std::string> names;
    for (const auto& [name, price] : snapshot.litellm().models) {
        names.push_back(name);
    }
    for (const auto& [name, price] : snapshot.models_dev().models) {
        names.push_back(name);
    }
    return names;
}

void BM_LoadBuiltinDocuments(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(load());
    }
}
BENCHMARK(BM_LoadBuiltinDocuments)->Unit(benchmark::kMillisecond);

void BM_LookupCold(benchmark::State& state) {
    const std::vector<std::string> names = all_names(*load());
    for (auto _ : state) {
        state.PauseTiming();
        auto snapshot = load();
        state.ResumeTiming();
        for (const std::string& name : names) {
            benchmark::DoNotOptimize(lookup_model_price(*snapshot, name));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_LookupCold)->Unit(benchmark::kMillisecond);

// The first lookup on a newly loaded snapshot, as after a price refresh: a name that the alias
// rules and the family scan have to settle.
void BM_FirstLookupOnANewSnapshot(benchmark::State& state) {
    std::shared_ptr<const PricingSnapshot> snapshot = load();
    for (auto _ : state) {
        state.PauseTiming();
        // The last snapshot goes before the clock runs again, as after a refresh.
        snapshot.reset();
        snapshot = load();
        state.ResumeTiming();
        benchmark::DoNotOptimize(lookup_model_price(*snapshot, "anthropic/claude-opus-4.5-latest"));
    }
}
BENCHMARK(BM_FirstLookupOnANewSnapshot)->Unit(benchmark::kMicrosecond);

void BM_LookupColdMiss(benchmark::State& state) {
    std::size_t counter = 0;
    auto snapshot = load();
    for (auto _ : state) {
        const std::string name = "unpriced-model-" + std::to_string(counter++);
        benchmark::DoNotOptimize(lookup_model_price(*snapshot, name));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupColdMiss)->Unit(benchmark::kMicrosecond);

// Memoised lookups cycling over the whole catalog (range 0) or over the 8 names a collector
// typically prices again and again (range 8).
void BM_LookupMemoised(benchmark::State& state) {
    auto snapshot = load();
    std::vector<std::string> names = all_names(*snapshot);
    if (state.range(0) > 0) {
        names.resize(static_cast<std::size_t>(state.range(0)));
    }
    for (const std::string& name : names) {
        lookup_model_price(*snapshot, name);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lookup_model_price(*snapshot, names[i]));
        i = i + 1 == names.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupMemoised)->Arg(0)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
