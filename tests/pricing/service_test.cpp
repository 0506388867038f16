#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>

#include "log_capture.hpp"
#include "pricing/service.hpp"
#include "support/fakes.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::pricing {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

constexpr const char* kLitellmUrl = "https://feeds.test/litellm";
constexpr const char* kModelsDevUrl = "https://feeds.test/models_dev";
constexpr const char* kSupplementUrl = "https://feeds.test/supplement";

constexpr std::string_view kLitellmFeed =
    R"({"fresh-model": {"input_cost_per_token": 0.000002, "output_cost_per_token": 0.000008}})";
constexpr std::string_view kModelsDevFeed =
    R"({"prov": {"models": {"dev-model": {"cost": {"input": 1, "output": 2}}}}})";
constexpr std::string_view kSupplementDoc =
    R"({"updated_at": "2030-01-01", "pricing": {"fetched-model":
        {"input_per_million": 4, "output_per_million": 8}}})";

BuiltinDocuments small_builtin() {
    return {R"({"updated_at":"2026-01-01","pricing":{"builtin-model":
                {"input_per_million":1,"output_per_million":2}}})",
            R"({"models":{"builtin-litellm":{"cr":0.1,"cw":1,"i":1,"o":2}}})",
            R"({"models":{"builtin-dev":{"cr":0.1,"cw":1,"i":1,"o":2}}})"};
}

// Canned answers per URL, in order; records every request.
class FakeFetcher final : public PriceFeedFetcher {
  public:
    using Answer = std::expected<FeedResponse, PricingError>;
    std::expected<FeedResponse, PricingError> fetch(
        std::string_view url, const std::optional<std::string>& etag) override {
        std::lock_guard lock(mutex_);
        requests.emplace_back(std::string(url), etag);
        auto& queue = answers[std::string(url)];
        if (queue.empty()) {
            return std::unexpected(PricingError::request("no answer queued"));
        }
        Answer answer = std::move(queue.front());
        queue.pop_front();
        return answer;
    }
    void add(const std::string& url, Answer answer) {
        std::lock_guard lock(mutex_);
        answers[url].push_back(std::move(answer));
    }
    void ok_all(std::string etag_suffix = "1") {
        add(kLitellmUrl, FeedResponse{200, std::string(kLitellmFeed), "\"l" + etag_suffix + "\""});
        add(kModelsDevUrl,
            FeedResponse{200, std::string(kModelsDevFeed), "\"m" + etag_suffix + "\""});
        add(kSupplementUrl,
            FeedResponse{200, std::string(kSupplementDoc), "\"s" + etag_suffix + "\""});
    }
    void not_modified_all() {
        for (const char* url : {kLitellmUrl, kModelsDevUrl, kSupplementUrl}) {
            add(url, FeedResponse{304, "", std::nullopt});
        }
    }

    std::map<std::string, std::deque<Answer>> answers;
    std::vector<std::pair<std::string, std::optional<std::string>>> requests;

  private:
    std::mutex mutex_;
};

// Collects the refresh threads the service asks for, so a test decides when they run.
struct ThreadLog {
    std::mutex mutex;
    std::vector<std::function<void()>> tasks;
    bool refuse = false;
    ThreadStarter starter() {
        return [this](std::function<void()> task) {
            std::lock_guard lock(mutex);
            if (refuse) {
                return false;
            }
            tasks.push_back(std::move(task));
            return true;
        };
    }
};

struct Harness {
    TempDir dir;
    fs::path cache = dir.path() / "data" / "pricing";
    std::shared_ptr<FakeFetcher> fetcher = std::make_shared<FakeFetcher>();
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    ThreadLog threads;

    std::shared_ptr<PricingService> create() {
        PricingServiceOptions options;
        options.fetcher = fetcher;
        options.clock = clock;
        options.builtin = small_builtin();
        options.urls = PriceSourceUrls{kLitellmUrl, kModelsDevUrl, kSupplementUrl};
        options.start_thread = threads.starter();
        auto service = PricingService::create(cache, std::move(options));
        EXPECT_TRUE(service);
        return service ? *service : nullptr;
    }
};

ino_t inode(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(PricingService, FirstStartUsesBuiltInsAndTheFirstPassWritesFourFiles) {
    testing::LogCapture log;
    Harness h;
    h.fetcher->ok_all();
    auto service = h.create();
    EXPECT_TRUE(h.fetcher->requests.empty()) << "creation makes no request";
    EXPECT_FALSE(fs::exists(h.cache));

    const auto before = service->current_snapshot();
    EXPECT_TRUE(lookup_model_price(*before, "builtin-litellm"));
    ASSERT_EQ(h.threads.tasks.size(), 1u);
    EXPECT_TRUE(service->refresh_scheduled());
    service->current_snapshot();
    EXPECT_EQ(h.threads.tasks.size(), 1u) << "no second thread while one is scheduled";

    h.threads.tasks[0]();
    EXPECT_FALSE(service->refresh_scheduled());
    for (const char* file : {"litellm.json", "models_dev.json", "supplement.json", "state.json"}) {
        EXPECT_TRUE(fs::exists(h.cache / file)) << file;
    }
    EXPECT_EQ(read_file(h.cache / "supplement.json"), kSupplementDoc) << "stored byte for byte";
    EXPECT_EQ(read_file(h.cache / "litellm.json"),
              R"({"retrieved_at":null,"models":{"fresh-model":{"i":2.0,"o":8.0,"cw":2.0,)"
              R"("cr":0.19999999999999998,"cre":false}}})");

    const auto after = service->current_snapshot();
    EXPECT_NE(after, before);
    EXPECT_TRUE(lookup_model_price(*after, "fresh-model"));
    EXPECT_TRUE(lookup_model_price(*after, "builtin-litellm")) << "merged over the built-in";
    EXPECT_TRUE(lookup_model_price(*after, "dev-model"));
    EXPECT_TRUE(lookup_model_price(*after, "fetched-model")) << "the newer supplement";
    EXPECT_FALSE(lookup_model_price(*before, "fresh-model")) << "old holders keep old tables";
    EXPECT_TRUE(log.contains("[INFO] [pricing] pricing catalogs refreshed"));
    EXPECT_TRUE(log.contains("[DEBUG] [http] pricing litellm.json HTTP 200"));

    const auto state = service->sources_state();
    EXPECT_EQ(state.at(PriceSource::litellm).etag, "\"l1\"");
    EXPECT_EQ(state.at(PriceSource::supplement).fetched_at, h.clock->now());
    EXPECT_EQ(read_fetch_state_file(h.cache), state);
    EXPECT_EQ(h.threads.tasks.size(), 1u) << "nothing is due any more";
}

TEST(PricingService, AllNotModifiedPassWritesOnlyTheState) {
    testing::LogCapture log;
    Harness h;
    h.fetcher->ok_all();
    auto service = h.create();
    service->refresh_catalogs();
    const auto snapshot = service->current_snapshot();
    const ino_t litellm = inode(h.cache / "litellm.json");
    const ino_t state_file = inode(h.cache / "state.json");

    h.clock->advance_seconds(86400);
    h.fetcher->not_modified_all();
    service->refresh_catalogs();
    EXPECT_EQ(inode(h.cache / "litellm.json"), litellm);
    EXPECT_NE(inode(h.cache / "state.json"), state_file);
    EXPECT_EQ(service->current_snapshot(), snapshot) << "no rebuild";
    const std::string text = log.text();
    const std::size_t first = text.find("pricing catalogs refreshed");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("pricing catalogs refreshed", first + 1), std::string::npos)
        << "only the first pass rebuilt";

    // The stored ETags went out unchanged and stay; fetched_at moved on.
    ASSERT_EQ(h.fetcher->requests.size(), 6u);
    EXPECT_EQ(h.fetcher->requests[3].second, "\"l1\"");
    EXPECT_EQ(h.fetcher->requests[5].second, "\"s1\"");
    const auto state = service->sources_state();
    EXPECT_EQ(state.at(PriceSource::models_dev).etag, "\"m1\"");
    EXPECT_EQ(state.at(PriceSource::models_dev).fetched_at, h.clock->now());
}

TEST(PricingService, FailuresKeepCachedDataAndTheOtherSourcesGoOn) {
    testing::LogCapture log;
    Harness h;
    h.fetcher->ok_all();
    auto service = h.create();
    service->refresh_catalogs();
    const std::string cached_litellm = read_file(h.cache / "litellm.json");
    const Timestamp first = h.clock->now();

    h.clock->advance_seconds(86400);
    h.fetcher->add(kLitellmUrl, FeedResponse{500, "oops", "\"x\""});
    h.fetcher->add(kModelsDevUrl, FeedResponse{200, "[1,2,3]", "\"m2\""});
    h.fetcher->add(kSupplementUrl, FeedResponse{200, R"({"pricing": 3})", std::nullopt});
    service->refresh_catalogs();

    EXPECT_EQ(read_file(h.cache / "litellm.json"), cached_litellm);
    EXPECT_EQ(read_file(h.cache / "supplement.json"), kSupplementDoc);
    EXPECT_TRUE(
        log.contains("[WARN] [pricing] pricing litellm.json refresh failed, keeping "
                     "cached data: Pricing endpoint returned HTTP 500."));
    EXPECT_TRUE(
        log.contains("pricing models_dev.json refresh failed, keeping cached data: "
                     "Pricing feed is not a JSON object."));
    EXPECT_TRUE(
        log.contains("pricing supplement.json refresh failed, keeping cached data: "
                     "Pricing supplement is invalid JSON."));
    const auto state = service->sources_state();
    for (PriceSource source : kPriceSources) {
        EXPECT_EQ(state.at(source).failed_at, h.clock->now());
        EXPECT_EQ(state.at(source).fetched_at, first) << "fetched_at kept";
    }
    EXPECT_EQ(state.at(PriceSource::litellm).etag, "\"l1\"") << "etag kept";

    // Retried after half an hour, not before; a success clears failed_at.
    h.clock->advance_seconds(1799);
    service->refresh_catalogs();
    EXPECT_EQ(h.fetcher->requests.size(), 6u);
    h.clock->advance_seconds(1);
    h.fetcher->add(kLitellmUrl, FeedResponse{200, std::string(kLitellmFeed), std::nullopt});
    h.fetcher->not_modified_all();
    service->refresh_catalogs();
    EXPECT_EQ(h.fetcher->requests.size(), 9u);
    const auto healed = service->sources_state().at(PriceSource::litellm);
    EXPECT_FALSE(healed.failed_at);
    EXPECT_FALSE(healed.etag) << "a 200 without ETag removes the stored one";

    h.clock->advance_seconds(86400);
    h.fetcher->not_modified_all();
    service->refresh_catalogs();
    EXPECT_EQ(h.fetcher->requests[9].second, std::nullopt) << "so no If-None-Match is sent";
}

TEST(PricingService, StateOnDiskDecidesWhatIsDueAtStart) {
    Harness h;
    PricingSourcesState state;
    for (PriceSource source : kPriceSources) {
        state[source].fetched_at = h.clock->now();
    }
    ASSERT_TRUE(write_fetch_state_file(h.cache, state));
    auto service = h.create();
    service->current_snapshot();
    EXPECT_TRUE(h.threads.tasks.empty());

    // An invalid state file counts as never fetched.
    ASSERT_TRUE(pricing_write_cache_file(h.cache / "state.json", R"({"bogus":{}})"));
    auto restarted = h.create();
    restarted->current_snapshot();
    EXPECT_EQ(h.threads.tasks.size(), 1u);
}

TEST(PricingService, EtagsThatCannotBeSentBackAreNeitherSentNorStored) {
    Harness h;
    // A state file edited by hand: a line break in an ETag would become a header of its own.
    ASSERT_TRUE(pricing_write_cache_file(
        h.cache / "state.json",
        R"({"litellm":{"etag":"\"l\"\r\nX-Injected: 1"},"models_dev":{"etag":"\"m0\""}})"));
    auto service = h.create();
    h.fetcher->add(kLitellmUrl, FeedResponse{200, std::string(kLitellmFeed),
                                             "\"" + std::string(kMaxStoredEtagBytes, 'x') + "\""});
    h.fetcher->add(kModelsDevUrl, FeedResponse{304, "", std::nullopt});
    h.fetcher->add(kSupplementUrl, FeedResponse{200, std::string(kSupplementDoc), "\"s1\""});
    service->refresh_catalogs();

    ASSERT_EQ(h.fetcher->requests.size(), 3u);
    EXPECT_EQ(h.fetcher->requests[0].first, kLitellmUrl);
    EXPECT_EQ(h.fetcher->requests[0].second, std::nullopt) << "the stored ETag was dropped";
    EXPECT_EQ(h.fetcher->requests[1].second, "\"m0\"");
    const auto state = service->sources_state();
    EXPECT_FALSE(state.at(PriceSource::litellm).etag) << "an ETag over 1 KiB is not kept";
    EXPECT_TRUE(state.at(PriceSource::litellm).fetched_at);
    EXPECT_EQ(state.at(PriceSource::models_dev).etag, "\"m0\"");
    EXPECT_EQ(state.at(PriceSource::supplement).etag, "\"s1\"");
    EXPECT_FALSE(read_fetch_state_file(h.cache).at(PriceSource::litellm).etag);
}

TEST(PricingService, ConcurrentCallersStartExactlyOneThreadAndAFailedStartCanBeRetried) {
    Harness h;
    auto service = h.create();
    h.threads.refuse = true;
    service->current_snapshot();
    EXPECT_FALSE(service->refresh_scheduled()) << "a thread that did not start leaves it false";
    h.threads.refuse = false;

    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&] {
            for (int k = 0; k < 100; ++k) {
                service->current_snapshot();
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(h.threads.tasks.size(), 1u);
}

TEST(PricingService, SecondPassWhileOneRunsReturnsAtOnce) {
    Harness h;
    auto service = h.create();
    // A fetcher that runs a nested pass while the first one holds the pass lock.
    struct Reentrant final : PriceFeedFetcher {
        PricingService* service = nullptr;
        int calls = 0;
        std::expected<FeedResponse, PricingError> fetch(
            std::string_view, const std::optional<std::string>&) override {
            if (++calls == 1) {
                service->refresh_catalogs();
            }
            return FeedResponse{304, "", std::nullopt};
        }
    };
    auto reentrant = std::make_shared<Reentrant>();
    PricingServiceOptions options;
    options.fetcher = reentrant;
    options.clock = h.clock;
    options.builtin = small_builtin();
    auto other = PricingService::create(h.cache, std::move(options));
    ASSERT_TRUE(other);
    reentrant->service = other->get();
    (*other)->refresh_catalogs();
    EXPECT_EQ(reentrant->calls, 3) << "the nested pass fetched nothing";
}

TEST(PricingService, StateWriteFailureIsLoggedAndKeptInMemory) {
    testing::LogCapture log;
    Harness h;
    h.fetcher->not_modified_all();
    auto service = h.create();
    fs::create_directories(h.cache / "state.json" / "blocked");
    service->refresh_catalogs();
    EXPECT_TRUE(
        log.contains("pricing fetch state could not be persisted: Pricing cache could not "
                     "be read or written."));
    EXPECT_TRUE(service->sources_state().at(PriceSource::litellm).fetched_at);
}

// Holds its first fetch until released.
class HeldFetcher final : public PriceFeedFetcher {
  public:
    std::expected<FeedResponse, PricingError> fetch(std::string_view,
                                                    const std::optional<std::string>&) override {
        if (first_.exchange(false)) {
            arrived.release();
            go_on.acquire();
        }
        return std::unexpected(PricingError::request("offline"));
    }
    std::binary_semaphore arrived{0};
    std::binary_semaphore go_on{0};

  private:
    std::atomic<bool> first_{true};
};

TEST(PricingService, TheRefreshThreadIsOwnedAndJoinedByTheService) {
    Harness h;
    auto fetcher = std::make_shared<HeldFetcher>();
    PricingServiceOptions options;
    options.fetcher = fetcher;
    options.clock = h.clock;
    options.builtin = small_builtin();
    options.urls = PriceSourceUrls{kLitellmUrl, kModelsDevUrl, kSupplementUrl};
    auto created = PricingService::create(h.cache, std::move(options));
    ASSERT_TRUE(created);
    std::shared_ptr<PricingService> service = std::move(*created);
    service->current_snapshot();
    ASSERT_TRUE(fetcher->arrived.try_acquire_for(std::chrono::seconds(30)));
    EXPECT_EQ(service.use_count(), 1) << "the refresh thread keeps the service alive";

    // The last owner lets go during a pass: the service waits for its thread, and is gone once
    // that returns.
    const std::weak_ptr<PricingService> watched = service;
    bool gone = false;
    std::thread owner([&] {
        fetcher->go_on.release();
        service.reset();
        gone = watched.expired();
    });
    owner.join();
    EXPECT_TRUE(gone);
}

TEST(PricingLimits, AFeedBodyIsCappedAtSixtyFourMebibytes) {
    EXPECT_EQ(CurlFetcherSettings{}.max_body_bytes, std::size_t{64} * 1024 * 1024);
    EXPECT_EQ(kMaxCacheFileBytes, CurlFetcherSettings{}.max_body_bytes);
}

TEST(PricingCacheDir, BesideTheDatabaseUnderTheApplicationId) {
    testing::FakeEnvironment env{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}};
    const platform::XdgKnownFolders folders(env);
    EXPECT_EQ(pricing_cache_dir(folders, "app.id"), fs::path("/data/app.id/pricing"));
    EXPECT_FALSE(pricing_cache_dir(platform::KnownFolders{}, "app.id"));
}

}  // namespace
}  // namespace tallyfern::pricing
