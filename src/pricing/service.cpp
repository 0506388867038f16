#include "pricing/service.hpp"

#include <system_error>
#include <thread>

#include "log/log.hpp"
#include "pricing/builtin_documents.hpp"
#include "pricing/codecs.hpp"

namespace tallyfern::pricing {

namespace {

bool any_source_due(const PricingSourcesState& state, Timestamp now) {
    for (PriceSource source : kPriceSources) {
        const auto it = state.find(source);
        if (pricing_source_due(it == state.end() ? nullptr : &it->second, now)) {
            return true;
        }
    }
    return false;
}

}  // namespace

const std::string& PriceSourceUrls::of(PriceSource source) const {
    switch (source) {
        case PriceSource::litellm:
            return litellm;
        case PriceSource::models_dev:
            return models_dev;
        case PriceSource::supplement:
            break;
    }
    return supplement;
}

PricingService::PricingService(Token, std::filesystem::path cache_dir,
                               PricingServiceOptions options,
                               std::shared_ptr<const PricingSnapshot> snapshot,
                               PricingSourcesState state)
    : cache_dir_(std::move(cache_dir)),
      builtin_(std::move(*options.builtin)),
      fetcher_(std::move(options.fetcher)),
      clock_(std::move(options.clock)),
      urls_(std::move(options.urls)),
      start_thread_(std::move(options.start_thread)),
      snapshot_(std::move(snapshot)),
      sources_state_(std::move(state)) {}

PricingService::~PricingService() {
    stopping_.store(true);
    std::thread running;
    {
        std::lock_guard lock(thread_mutex_);
        running = std::move(refresh_thread_);
    }
    if (running.joinable()) {
        running.join();
    }
}

bool PricingService::start_own_thread() {
    std::lock_guard lock(thread_mutex_);
    if (stopping_.load()) {
        return false;
    }
    if (refresh_thread_.joinable()) {
        refresh_thread_.join();  // its pass has ended: it cleared refresh_scheduled last
    }
    try {
        refresh_thread_ = std::thread([this] {
            refresh_catalogs();
            refresh_scheduled_.store(false);
        });
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::expected<std::shared_ptr<PricingService>, PricingError> PricingService::create(
    std::filesystem::path cache_dir, PricingServiceOptions options) {
    if (!options.builtin) {
        options.builtin = builtin_documents();
    }
    if (!options.fetcher) {
        auto fetcher = make_curl_fetcher();
        if (!fetcher) {
            return std::unexpected(std::move(fetcher.error()));
        }
        options.fetcher = std::move(*fetcher);
    }
    if (!options.clock) {
        options.clock = std::make_shared<platform::SystemClock>();
    }
    auto snapshot = load_pricing_snapshot(cache_dir, *options.builtin);
    if (!snapshot) {
        return std::unexpected(std::move(snapshot.error()));
    }
    PricingSourcesState state = read_fetch_state_file(cache_dir);
    return std::make_shared<PricingService>(Token{}, std::move(cache_dir), std::move(options),
                                            std::move(*snapshot), std::move(state));
}

std::shared_ptr<const PricingSnapshot> PricingService::current_snapshot() {
    std::shared_ptr<const PricingSnapshot> snapshot;
    {
        std::shared_lock lock(snapshot_mutex_);
        snapshot = snapshot_;
    }
    const Timestamp now = clock_->now();
    bool due = false;
    {
        std::lock_guard lock(state_mutex_);
        due = any_source_due(sources_state_, now);
    }
    bool expected = false;
    if (due && refresh_scheduled_.compare_exchange_strong(expected, true)) {
        bool started = false;
        if (start_thread_) {
            auto self = shared_from_this();
            started = start_thread_([self]() mutable { pricing_refresh_task(std::move(self)); });
        } else {
            started = start_own_thread();
        }
        if (!started) {
            refresh_scheduled_.store(false);
        }
    }
    return snapshot;
}

PricingSourcesState PricingService::sources_state() const {
    std::lock_guard lock(state_mutex_);
    return sources_state_;
}

std::expected<bool, PricingError> PricingService::refresh_source(PriceSource source,
                                                                 SourceState& state,
                                                                 Timestamp now) {
    const std::string_view file_name = price_source_file_name(source);
    auto response = fetcher_->fetch(urls_.of(source), state.etag);
    if (!response) {
        return std::unexpected(std::move(response.error()));
    }
    log::log_debug("http", "pricing {} HTTP {}", file_name, response->status);
    if (response->status == 304) {
        state.fetched_at = now;
        state.failed_at.reset();
        return false;
    }
    if (response->status != 200) {
        return std::unexpected(PricingError::http_status(response->status));
    }
    std::string stored;
    if (source == PriceSource::supplement) {
        if (auto parsed = deserialize_supplement_file(response->body); !parsed) {
            return std::unexpected(PricingError::supplement(std::move(parsed.error())));
        }
        stored = std::move(response->body);
    } else {
        auto catalog = source == PriceSource::litellm ? pricing_decode_litellm(response->body)
                                                      : pricing_decode_models_dev(response->body);
        if (!catalog) {
            return std::unexpected(PricingError::codec(std::move(catalog.error())));
        }
        stored = serialize_compact_catalog(*catalog);
    }
    if (auto written = pricing_write_cache_file(cache_dir_ / file_name, stored); !written) {
        return std::unexpected(std::move(written.error()));
    }
    state.etag = storable_etag(std::move(response->etag));
    state.fetched_at = now;
    state.failed_at.reset();
    return true;
}

void PricingService::refresh_catalogs() {
    std::unique_lock pass(refresh_lock_, std::try_to_lock);
    if (!pass.owns_lock()) {
        return;
    }
    PricingSourcesState state;
    {
        std::lock_guard lock(state_mutex_);
        state = sources_state_;
    }
    const Timestamp now = clock_->now();
    bool changed = false;
    for (PriceSource source : kPriceSources) {
        if (stopping_.load()) {
            break;
        }
        SourceState& entry = state[source];
        if (!pricing_source_due(&entry, now)) {
            continue;
        }
        auto result = refresh_source(source, entry, now);
        if (!result) {
            entry.failed_at = now;
            log::log_warn("pricing", "pricing {} refresh failed, keeping cached data: {}",
                          price_source_file_name(source), pricing_error_text(result.error()));
            continue;
        }
        changed = changed || *result;
    }
    {
        std::lock_guard lock(state_mutex_);
        sources_state_ = state;
    }
    if (changed) {
        auto rebuilt = load_pricing_snapshot(cache_dir_, builtin_);
        if (!rebuilt) {
            log::log_warn("pricing", "pricing rebuild failed, keeping current snapshot: {}",
                          pricing_error_text(rebuilt.error()));
        } else {
            {
                std::unique_lock lock(snapshot_mutex_);
                snapshot_ = std::move(*rebuilt);
            }
            log::log_info("pricing", "pricing catalogs refreshed");
        }
    }
    if (auto written = write_fetch_state_file(cache_dir_, state); !written) {
        log::log_warn("pricing", "pricing fetch state could not be persisted: {}",
                      pricing_error_text(written.error()));
    }
}

std::expected<std::shared_ptr<PricingService>, PricingError> spawn_pricing_refresh(
    std::filesystem::path cache_dir) {
    return PricingService::create(std::move(cache_dir));
}

std::shared_ptr<const PricingSnapshot> pricing_current_snapshot(PricingService& service) {
    return service.current_snapshot();
}

void pricing_refresh_catalogs(PricingService& service) {
    service.refresh_catalogs();
}

void pricing_refresh_task(std::shared_ptr<PricingService> service) {
    service->refresh_catalogs();
    service->refresh_scheduled_.store(false);
    service.reset();
}

std::optional<std::filesystem::path> pricing_cache_dir(const platform::KnownFolders& folders,
                                                       std::string_view application_id) {
    auto base = folders.roaming_app_data();
    if (!base) {
        return std::nullopt;
    }
    return *base / application_id / "pricing";
}

}  // namespace tallyfern::pricing
