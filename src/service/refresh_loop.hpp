#pragma once

// The periodic refresh loop (a full batch of the enabled providers at once, then one after each
// sleep) and the after-refresh hook that redraws the tray and raises pace alerts.

#include <chrono>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "async/completion.hpp"
#include "async/sleep.hpp"
#include "model/state_payloads.hpp"
#include "service/refresh_loop_ports.hpp"

namespace tallyfern::service {

inline constexpr std::chrono::seconds kRefreshLoopInterval{300};

struct RefreshLoopOptions {
    // The sleep after each pass.
    std::chrono::steady_clock::duration interval = kRefreshLoopInterval;
    // Ends the loop at its next sleep (shutdown, tests).
    async::StopSignal stop;
};

// The loop task: each pass reads the enabled providers, runs a scheduled full batch, announces
// the result, runs the after-refresh hook and pushes the phone readings, then sleeps. A pass
// with no enabled provider does nothing but sleep. Returns only when stopped.
asio::awaitable<void> run_refresh_loop(RefreshApp app, RefreshLoopOptions options);

// Spawns the loop on `ex` and returns at once; the handle completes when the loop ends.
async::Pending<std::monostate> spawn_refresh_loop(const asio::any_io_executor& ex, RefreshApp app,
                                                  RefreshLoopOptions options = {});

// The after-refresh hook, in this order: read the settings, redraw the tray, prune the pace-alert
// memory, then for every provider with a snapshot (in id order) evaluate and deliver its pace
// alerts, undoing the memory of those that could not be delivered.
void refresh_presentation_update(const RefreshApp& app, const UsageState& usage);

}  // namespace tallyfern::service
