#include "shell/page_host.hpp"

#include <algorithm>

#include <QColor>
#include <QMetaObject>
#include <QThread>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "log/log.hpp"

namespace tallyfern::shell {
namespace {

constexpr std::string_view kNoWebview = "Tallyfern webview is unavailable.";

QColor to_qcolor(const Rgba& c) {
    return QColor(c.r, c.g, c.b, c.a);
}

}  // namespace

PageHost::PageHost(QWidget* window) : window_(window) {
    rest_timer_.setSingleShot(true);
    QObject::connect(&rest_timer_, &QTimer::timeout, [this] { rest(); });
}

void PageHost::attach(QWidget* view, PageChannel* channel) {
    view_ = view;
    channel_ = channel;
    auto* web = qobject_cast<QWebEngineView*>(view);
    if (web != nullptr && web->page() != nullptr) {
        if (colour_) {
            web->page()->setBackgroundColor(to_qcolor(*colour_));
        }
        // A new document listens afresh, and takes its events once it has loaded.
        QObject::connect(web->page(), &QWebEnginePage::loadStarted, window_.data(), [this] {
            listened_.clear();
            loaded_ = false;
        });
        QObject::connect(web->page(), &QWebEnginePage::loadFinished, window_.data(),
                         [this](bool ok) {
                             loaded_ = ok;
                             release_held();
                         });
        // A page made while the window waits hidden rests as well.
        if (target_ == MemoryTarget::Low && rest_ && window_ && !window_->isVisible()) {
            rest_timer_.start(rest_->freeze);
        }
    }
    if (channel != nullptr) {
        channel->set_listen_hook([this](const std::string& name) {
            // After the page has had the answer to its request.
            QMetaObject::invokeMethod(
                window_.data(), [this, name] { listens(name); }, Qt::QueuedConnection);
        });
    }
}

void PageHost::set_factory(std::function<void()> factory) {
    factory_ = std::move(factory);
}

void PageHost::create() {
    if (view_ || !factory_) {
        return;
    }
    std::exchange(factory_, {})();
}

std::expected<void, std::string> PageHost::set_background(const Rgba& colour) {
    if (!view_ && factory_) {
        // The page to come takes it.
        colour_ = colour;
        return {};
    }
    auto* view = qobject_cast<QWebEngineView*>(view_.data());
    if (view == nullptr || view->page() == nullptr) {
        return std::unexpected(std::string(kNoWebview));
    }
    colour_ = colour;
    view->page()->setBackgroundColor(to_qcolor(colour));
    return {};
}

bool PageHost::emit_event(std::string_view name, const std::string& payload_json) {
    if (!window_ || (!channel_ && !factory_)) {
        return false;
    }
    if (QThread::currentThread() == window_->thread()) {
        deliver_or_hold(std::string(name), payload_json);
        return true;
    }
    return QMetaObject::invokeMethod(
        window_.data(),
        [this, name = std::string(name), payload = payload_json]() mutable {
            deliver_or_hold(std::move(name), std::move(payload));
        },
        Qt::QueuedConnection);
}

void PageHost::deliver_or_hold(std::string name, std::string payload_json) {
    if (channel_ && loaded_ && std::ranges::find(listened_, name) != listened_.end()) {
        channel_->emit_event(std::move(name), std::move(payload_json));
        return;
    }
    constexpr std::size_t kHeldEvents = 8;
    if (held_.size() == kHeldEvents) {
        held_.pop_front();
    }
    held_.emplace_back(std::move(name), std::move(payload_json));
}

void PageHost::listens(const std::string& name) {
    if (std::ranges::find(listened_, name) == listened_.end()) {
        listened_.push_back(name);
    }
    release_held();
}

void PageHost::release_held() {
    if (!channel_ || !loaded_) {
        return;
    }
    std::deque<std::pair<std::string, std::string>> later;
    for (auto& [event, payload] : held_) {
        if (std::ranges::find(listened_, event) != listened_.end()) {
            channel_->emit_event(event, payload);
        } else {
            later.emplace_back(std::move(event), std::move(payload));
        }
    }
    held_ = std::move(later);
}

bool PageHost::schedule_memory_target(MemoryTarget level) {
    if (!window_) {
        return false;
    }
    return QMetaObject::invokeMethod(
        window_.data(), [this, level] { apply_memory_target(level); }, Qt::QueuedConnection);
}

void PageHost::apply_memory_target(MemoryTarget level) {
    target_ = level;
    rest_timer_.stop();
    auto* view = qobject_cast<QWebEngineView*>(view_.data());
    QWebEnginePage* page = view != nullptr ? view->page() : nullptr;
    if (page == nullptr) {
        return;
    }
    if (level == MemoryTarget::Normal) {
        // A discarded page loads its document again.
        if (page->lifecycleState() != QWebEnginePage::LifecycleState::Active) {
            log::log_debug("window", "the page comes back from its rest");
            page->setLifecycleState(QWebEnginePage::LifecycleState::Active);
        }
        return;
    }
    if (rest_) {
        rest_timer_.start(rest_->freeze);
    }
}

void PageHost::rest() {
    auto* view = qobject_cast<QWebEngineView*>(view_.data());
    QWebEnginePage* page = view != nullptr ? view->page() : nullptr;
    if (page == nullptr || !rest_ || !window_ || window_->isVisible()) {
        return;
    }
    using State = QWebEnginePage::LifecycleState;
    const State current = page->lifecycleState();
    const State wanted = current == State::Active ? State::Frozen : State::Discarded;
    // Never below the engine's advice, which keeps some pages active or only frozen.
    const State next = static_cast<State>(
        std::min(static_cast<int>(wanted), static_cast<int>(page->recommendedState())));
    const auto step = std::max(rest_->discard - rest_->freeze, std::chrono::milliseconds(0));
    if (static_cast<int>(next) <= static_cast<int>(current)) {
        // Held back for now (a load under way, an inspector): asked again later.
        if (current != State::Discarded) {
            rest_timer_.start(current == State::Active ? rest_->freeze : step);
        }
        return;
    }
    log::log_debug("window", "the hidden page rests ({})",
                   next == State::Frozen ? "frozen" : "discarded");
    if (next == State::Discarded) {
        // Its document is gone; the one it loads on its return listens afresh.
        listened_.clear();
        loaded_ = false;
    }
    page->setLifecycleState(next);
    if (next == State::Frozen) {
        rest_timer_.start(step);
    }
}

}  // namespace tallyfern::shell
