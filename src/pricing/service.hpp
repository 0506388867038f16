#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include "platform/clock.hpp"
#include "platform/known_folders.hpp"
#include "pricing/cache_files.hpp"
#include "pricing/feed_fetcher.hpp"
#include "pricing/fetch_state.hpp"
#include "pricing/pricing_error.hpp"
#include "pricing/snapshot.hpp"

namespace tallyfern::pricing {

using PricingClock = platform::Clock;

// Where the three sources are fetched from.
struct PriceSourceUrls {
    std::string litellm =
        "https://raw.githubusercontent.com/BerriAI/litellm/main/"
        "model_prices_and_context_window.json";
    std::string models_dev = "https://models.dev/api.json";
    std::string supplement =
        "https://raw.githubusercontent.com/tallyfern/tallyfern/main/resources/pricing/"
        "pricing_supplement.json";

    const std::string& of(PriceSource source) const;
};

// Tests only: takes the refresh pass instead of the service's own thread; false when it cannot.
using ThreadStarter = std::function<bool(std::function<void()> task)>;

struct PricingServiceOptions {
    std::shared_ptr<PriceFeedFetcher> fetcher;  // default: libcurl
    std::shared_ptr<const PricingClock> clock;  // default: the system clock
    std::optional<BuiltinDocuments> builtin;    // default: the documents built in
    PriceSourceUrls urls;
    // Empty: passes run on the service's own thread.
    ThreadStarter start_thread;
};

// The price tables of the process, refreshed in the background at most once a day per source
// (a failing source every half hour). Shared by reference count. The refresh thread belongs to
// the service: the last owner to let go waits for a running pass to end (it stops before its
// next source).
class PricingService : public std::enable_shared_from_this<PricingService> {
  public:
    // Loads the snapshot and the fetch state; starts no thread and makes no request.
    [[nodiscard]] static std::expected<std::shared_ptr<PricingService>, PricingError> create(
        std::filesystem::path cache_dir, PricingServiceOptions options = {});

    // The current snapshot. When a source is due and no refresh is under way, starts one on the
    // service's thread; the caller never waits for it.
    std::shared_ptr<const PricingSnapshot> current_snapshot();

    // One refresh pass (the body of the refresh thread); returns at once if a pass runs.
    void refresh_catalogs();

    bool refresh_scheduled() const { return refresh_scheduled_.load(); }
    PricingSourcesState sources_state() const;
    const std::filesystem::path& cache_dir() const { return cache_dir_; }

  private:
    struct Token {};

  public:
    // Use create(); the token keeps other code from building a service outside a shared_ptr.
    PricingService(Token, std::filesystem::path cache_dir, PricingServiceOptions options,
                   std::shared_ptr<const PricingSnapshot> snapshot, PricingSourcesState state);
    ~PricingService();
    PricingService(const PricingService&) = delete;
    PricingService& operator=(const PricingService&) = delete;

  private:
    friend void pricing_refresh_task(std::shared_ptr<PricingService> service);

    // Fetches, converts and stores one source; true when its file changed.
    [[nodiscard]] std::expected<bool, PricingError> refresh_source(PriceSource source,
                                                                   SourceState& state,
                                                                   Timestamp now);

    std::filesystem::path cache_dir_;
    BuiltinDocuments builtin_;
    std::shared_ptr<PriceFeedFetcher> fetcher_;
    std::shared_ptr<const PricingClock> clock_;
    PriceSourceUrls urls_;
    ThreadStarter start_thread_;

    mutable std::shared_mutex snapshot_mutex_;
    std::shared_ptr<const PricingSnapshot> snapshot_;
    mutable std::mutex state_mutex_;
    PricingSourcesState sources_state_;
    std::mutex refresh_lock_;
    std::atomic<bool> refresh_scheduled_{false};
    std::atomic<bool> stopping_{false};
    std::mutex thread_mutex_;
    std::thread refresh_thread_;

    // Starts a pass on the service's thread, joining the one that ended before.
    bool start_own_thread();
};

// The service for the folder with the production fetcher, clock and built-in documents.
[[nodiscard]] std::expected<std::shared_ptr<PricingService>, PricingError> spawn_pricing_refresh(
    std::filesystem::path cache_dir);

std::shared_ptr<const PricingSnapshot> pricing_current_snapshot(PricingService& service);
void pricing_refresh_catalogs(PricingService& service);
// The refresh thread: one pass, then clears refresh_scheduled and lets the service go.
void pricing_refresh_task(std::shared_ptr<PricingService> service);

// The folder "pricing" beside the database: <roaming app data>/<application id>/pricing.
std::optional<std::filesystem::path> pricing_cache_dir(const platform::KnownFolders& folders,
                                                       std::string_view application_id);

}  // namespace tallyfern::pricing
