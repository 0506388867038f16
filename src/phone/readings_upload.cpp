#include "phone/readings_upload.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "log/log.hpp"
#include "model/text.hpp"
#include "model/utf8.hpp"
#include "phone/status_file.hpp"

namespace tallyfern::phone {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "phone";

// The token entry is gone or unusable: the phone must be paired again.
void mark_token_missing(const fs::path& data_directory, PhoneSyncStatus status) {
    status.connected = false;
    status.last_error = std::string(kPairAgainMessage);
    (void)phone_sync_save_status(data_directory, status);
}

}  // namespace

std::expected<PostOutcome, std::string> phone_sync_post_readings(std::string_view server_url,
                                                                 std::string_view token,
                                                                 const ProviderReading& reading,
                                                                 const SyncTransport& transport) {
    const std::string base = sync_server_base(server_url);
    if (!is_secure_server_url(base)) {
        return std::unexpected(std::string(kServerNotHttpsMessage));
    }
    auto answer = sync_post_json(base + "/api/readings", serialize_provider_reading(reading), token,
                                 /*read_error_body=*/false, transport);
    std::uint16_t status = 0;
    if (answer) {
        status = answer->status;
    } else if (answer.error().failure == net::HttpFailure::BodyFailed) {
        status = answer.error().status;  // the answer's body is never needed
    } else {
        return std::unexpected(fmt::format("Network error: {}", answer.error().detail));
    }
    if (status == 401) {
        return PostOutcome{true};
    }
    if (net::is_success_status(status)) {
        return PostOutcome{false};
    }
    return std::unexpected(fmt::format("Server returned {}", http_status_text(status)));
}

void phone_sync_upload_thread(UploadJob job, const platform::CredentialStore& store,
                              const SyncTransport& transport,
                              const std::function<bool()>& stopping) {
    for (const ProviderReading& reading : job.readings) {
        if (stopping && stopping()) {
            return;
        }
        auto sent = phone_sync_post_readings(job.server_url, job.token.view(), reading, transport);
        if (!sent) {
            log::log_debug(kLogTarget, "phone readings upload stopped: {}", sent.error());
            return;
        }
        if (sent->unauthorized) {
            PhoneSyncStatus refused = job.status;
            refused.connected = false;
            refused.last_error = std::string(kPairAgainMessage);
            // A pairing made meanwhile keeps its new token and status: a pairing stores its token
            // before its status, so the token is compared as well.
            (void)phone_sync_save_status_if_unchanged(job.data_directory, job.status, refused, [&] {
                return phone_sync_remove_token_if_stored(store, job.token.view());
            });
            return;
        }
    }
    if (job.status.last_error) {
        PhoneSyncStatus cleared = job.status;
        cleared.last_error.reset();
        (void)phone_sync_save_status_if_unchanged(job.data_directory, job.status, cleared);
    }
}

// The one upload thread of a pusher and the upload waiting for it.
struct PhoneSyncPusher::Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<UploadJob> waiting;
    bool stopping = false;
    std::thread thread;

    void run(const platform::CredentialStore& store, const PhoneSyncPusherOptions& options) {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || waiting.has_value(); });
            if (stopping) {
                return;
            }
            UploadJob job = std::move(*waiting);
            waiting.reset();
            lock.unlock();
            try {
                phone_sync_upload_thread(std::move(job), store, options.transport, [this] {
                    std::lock_guard held(mutex);
                    return stopping;
                });
                if (options.upload_finished) {
                    options.upload_finished();
                }
            } catch (const std::exception& error) {
                log::log_error(kLogTarget, "phone readings upload failed: {}", error.what());
            }
            lock.lock();
        }
    }
};

PhoneSyncPusher::PhoneSyncPusher(std::optional<fs::path> data_directory,
                                 std::shared_ptr<const platform::CredentialStore> store,
                                 PhoneSyncPusherOptions options)
    : data_directory_(std::move(data_directory)),
      store_(std::move(store)),
      options_(std::move(options)),
      queue_(std::make_unique<Queue>()) {}

PhoneSyncPusher::~PhoneSyncPusher() {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
        queue_->waiting.reset();
    }
    queue_->wake.notify_all();
    if (queue_->thread.joinable()) {
        queue_->thread.join();
    }
}

void PhoneSyncPusher::push_readings(const UsageState& usage) {
    if (!data_directory_ || !store_) {
        return;
    }
    PhoneSyncStatus status = phone_sync_load_status(*data_directory_);
    if (!status.connected) {
        return;
    }
    auto stored = store_->read(kTokenService, kTokenAccount);
    if (!stored) {
        return;
    }
    if (!*stored) {
        mark_token_missing(*data_directory_, std::move(status));
        return;
    }
    platform::SecretBytes token = std::move(**stored);
    if (!utf8::is_valid(token.view())) {
        return;
    }
    // A control character would inject headers: such a token is as good as none.
    if (is_blank(token.view()) || has_control_character(token.view())) {
        mark_token_missing(*data_directory_, std::move(status));
        return;
    }
    std::vector<ProviderReading> readings = provider_readings(usage);
    if (readings.empty()) {
        return;
    }
    if (!is_secure_server_url(sync_server_base(status.server_url))) {
        log::log_warn(kLogTarget, "phone readings not sent: the server URL is not https");
        return;
    }

    UploadJob job{std::move(readings), status.server_url, std::move(token), std::move(status),
                  *data_directory_};
    std::lock_guard lock(queue_->mutex);
    if (queue_->stopping) {
        return;
    }
    // Newest wins: an upload still waiting is replaced.
    queue_->waiting = std::move(job);
    if (!queue_->thread.joinable()) {
        try {
            queue_->thread = std::thread([queue = queue_.get(), store = store_.get(),
                                          options = &options_] { queue->run(*store, *options); });
        } catch (const std::system_error& error) {
            queue_->waiting.reset();
            log::log_warn(kLogTarget, "phone readings upload thread could not be started: {}",
                          error.what());
            return;
        }
    }
    queue_->wake.notify_one();
}

}  // namespace tallyfern::phone
