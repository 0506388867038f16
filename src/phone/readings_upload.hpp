#pragma once

// Uploading the provider readings to a paired phone after every refresh: one POST per reading,
// sent by the pusher's one upload thread, and what each outcome does to the phone-sync status.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/payload_phone.hpp"
#include "model/state_payloads.hpp"
#include "phone/sync_server.hpp"
#include "platform/credential_store.hpp"
#include "service/refresh_loop_ports.hpp"

namespace tallyfern::phone {

// A sent reading: `unauthorized` when the server refused the device token (401).
struct PostOutcome {
    bool unauthorized = false;
};

// POST {server}/api/readings with the reading and the bearer token. Fails with "Server URL must
// use https." (nothing sent), "Network error: {}" or "Server returned {}".
[[nodiscard]] std::expected<PostOutcome, std::string> phone_sync_post_readings(
    std::string_view server_url, std::string_view token, const ProviderReading& reading,
    const SyncTransport& transport);

// What one upload owns.
struct UploadJob {
    std::vector<ProviderReading> readings;
    std::string server_url;
    platform::SecretBytes token;
    // The status as loaded before the thread started; write-backs apply only while the file
    // still holds it.
    PhoneSyncStatus status;
    std::filesystem::path data_directory;
};

// Sends the readings in order, stopping at the first failure or 401, or before the next
// reading once `stopping` answers true. A 401 deletes the token the upload used (never one
// stored since) and marks the status "Disconnected — pair again"; a full success clears a
// stale lastError.
void phone_sync_upload_thread(UploadJob job, const platform::CredentialStore& store,
                              const SyncTransport& transport,
                              const std::function<bool()>& stopping = {});

struct PhoneSyncPusherOptions {
    SyncTransport transport;
    // Runs on the upload thread after each upload (tests wait for it).
    std::function<void()> upload_finished;
};

// The readings pusher of the refresh paths: reads the status and the device token, builds the
// readings and queues them for its upload thread; never waits and never fails its caller. The
// uploads run one after the other in the order of the pushes; a push that is still waiting is
// replaced by a newer one, so an older reading never reaches the phone after a newer one. The
// thread is joined when the pusher goes: a waiting upload is dropped, a running one ends after
// its current request.
class PhoneSyncPusher final : public service::PhoneReadingsPusher {
  public:
    // `data_directory` is none when it cannot be resolved: nothing is ever sent.
    PhoneSyncPusher(std::optional<std::filesystem::path> data_directory,
                    std::shared_ptr<const platform::CredentialStore> store,
                    PhoneSyncPusherOptions options = {});
    ~PhoneSyncPusher() override;
    PhoneSyncPusher(const PhoneSyncPusher&) = delete;
    PhoneSyncPusher& operator=(const PhoneSyncPusher&) = delete;

    void push_readings(const UsageState& usage) override;

    struct Queue;

  private:
    std::optional<std::filesystem::path> data_directory_;
    std::shared_ptr<const platform::CredentialStore> store_;
    PhoneSyncPusherOptions options_;
    std::unique_ptr<Queue> queue_;
};

}  // namespace tallyfern::phone
