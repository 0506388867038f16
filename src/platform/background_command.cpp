#include "platform/background_command.hpp"

#include <exception>
#include <future>
#include <memory>
#include <thread>
#include <utility>

namespace tallyfern::platform {
namespace {

using Clock = std::chrono::steady_clock;
using ReadResult = std::expected<std::string, IoError>;

constexpr std::chrono::milliseconds kPollInterval{10};

IoError fixed_error(IoErrorKind kind, const char* message) {
    return IoError{kind, message};
}

// One thread draining one output stream of the child.
class OutputReader {
  public:
    static std::expected<OutputReader, IoError> start(std::shared_ptr<ChildOutput> stream) {
        try {
            OutputReader reader;
            reader.stream_ = std::move(stream);
            std::promise<ReadResult> promise;
            reader.result_ = promise.get_future();
            reader.thread_ =
                std::thread([stream = reader.stream_, promise = std::move(promise)]() mutable {
                    ReadResult result;
                    try {
                        result = stream->read_to_end();
                    } catch (...) {
                        result = std::unexpected(
                            fixed_error(IoErrorKind::Other, "background output reader panicked"));
                    }
                    promise.set_value(std::move(result));
                });
            return reader;
        } catch (const std::exception&) {
            return std::unexpected(fixed_error(IoErrorKind::Other, "failed to spawn thread"));
        }
    }

    OutputReader(OutputReader&&) = default;
    OutputReader& operator=(OutputReader&&) = delete;
    ~OutputReader() {
        if (thread_.joinable()) {
            stream_->cancel();
            thread_.join();
        }
    }

    // The reader's bytes or its failure. Waits for the stream's end until `give_up_at`, then cuts
    // the read short, keeping what had arrived by then.
    ReadResult join(Clock::time_point give_up_at) {
        if (result_.wait_until(give_up_at) != std::future_status::ready) {
            stream_->cancel();
        }
        ReadResult result = result_.get();
        thread_.join();
        return result;
    }

  private:
    OutputReader() = default;

    std::shared_ptr<ChildOutput> stream_;
    std::future<ReadResult> result_;
    std::thread thread_;
};

// The child is gone or killed: both readers end within the grace time; their results are
// not needed.
void finish_readers(OutputReader& out, OutputReader& err, std::chrono::milliseconds grace) {
    const auto give_up_at = Clock::now() + grace;
    (void)out.join(give_up_at);
    (void)err.join(give_up_at);
}

void kill_and_reap(ChildProcess& child) {
    (void)child.kill();
    (void)child.wait();
}

}  // namespace

std::expected<BackgroundCommandOutput, IoError> run_background_command(
    const ProcessRunner& runner, const ChildProgram& command, std::chrono::nanoseconds time_limit,
    std::chrono::milliseconds reader_grace) {
    // Checked before the child starts, so that no child is left behind un-waited.
    if (time_limit > Clock::time_point::max() - Clock::now()) {
        return std::unexpected(
            fixed_error(IoErrorKind::InvalidInput, "child timeout is too large"));
    }

    auto spawned = runner.spawn(command);
    if (!spawned) {
        return std::unexpected(spawned.error());
    }
    ChildProcess& child = **spawned;

    auto out_stream = child.take_stdout();
    if (!out_stream) {
        kill_and_reap(child);
        return std::unexpected(fixed_error(IoErrorKind::Other, "child stdout was not captured"));
    }
    auto err_stream = child.take_stderr();
    if (!err_stream) {
        out_stream.reset();
        kill_and_reap(child);
        return std::unexpected(fixed_error(IoErrorKind::Other, "child stderr was not captured"));
    }

    auto out = OutputReader::start(out_stream);
    if (!out) {
        kill_and_reap(child);
        return std::unexpected(out.error());
    }
    auto err = OutputReader::start(err_stream);
    if (!err) {
        kill_and_reap(child);
        (void)out->join(Clock::now() + reader_grace);
        return std::unexpected(err.error());
    }
    out_stream.reset();
    err_stream.reset();

    const auto deadline = Clock::now() + time_limit;
    for (;;) {
        auto exited = child.try_wait();
        if (!exited) {
            kill_and_reap(child);
            finish_readers(*out, *err, reader_grace);
            return std::unexpected(exited.error());
        }
        if (exited->has_value()) {
            const auto give_up_at = Clock::now() + reader_grace;
            ReadResult out_bytes = out->join(give_up_at);
            if (!out_bytes) {
                (void)err->join(Clock::now());
                return std::unexpected(out_bytes.error());
            }
            ReadResult err_bytes = err->join(give_up_at);
            if (!err_bytes) {
                return std::unexpected(err_bytes.error());
            }
            return BackgroundCommandOutput{**exited, std::move(*out_bytes), std::move(*err_bytes)};
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            kill_and_reap(child);
            finish_readers(*out, *err, reader_grace);
            return std::unexpected(
                fixed_error(IoErrorKind::TimedOut, "background command timed out"));
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, kPollInterval));
    }
}

std::expected<BackgroundCommandOutput, IoError> run_background_command(
    const ChildProgram& command, std::chrono::nanoseconds time_limit) {
    const SystemProcessRunner runner;
    return run_background_command(runner, command, time_limit);
}

}  // namespace tallyfern::platform
