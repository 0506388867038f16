#pragma once

// Running a piece of shell work on the main thread: at once when already there, else handed to
// the event loop and waited for; and ending work whose threads may be waiting for that.

#include <atomic>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

namespace tallyfern::shell {

template <class F>
auto on_main_thread(F&& work) -> std::invoke_result_t<F&> {
    using Result = std::invoke_result_t<F&>;
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() == application->thread()) {
        return work();
    }
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(
            application, [&] { work(); }, Qt::BlockingQueuedConnection);
    } else {
        std::optional<Result> result;
        QMetaObject::invokeMethod(
            application, [&] { result.emplace(work()); }, Qt::BlockingQueuedConnection);
        return std::move(*result);
    }
}

// Runs `stop` on a thread of its own while the main thread goes on answering what other threads
// hand it, and returns once `stop` has. For stopping threads after the event loop has ended: one
// of them may be waiting in on_main_thread, which would otherwise never be answered.
template <class F>
void while_serving_main_thread(F&& stop) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() != application->thread()) {
        stop();
        return;
    }
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        stop();
        stopped = true;
        // Wakes the wait below.
        QMetaObject::invokeMethod(
            application, [] {}, Qt::QueuedConnection);
    });
    while (!stopped) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    stopper.join();
}

}  // namespace tallyfern::shell
