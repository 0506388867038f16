#include "fake_servers/fake_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "model/text.hpp"

namespace tallyfern::testing {

namespace {

constexpr const char* kProxyVariables[] = {"http_proxy", "https_proxy", "all_proxy", "no_proxy",
                                           "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"};

}  // namespace

std::optional<std::string> CapturedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (ascii_iequals(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

FakeServer::FakeServer(Transport transport, const TestCa& ca)
    : transport_(transport), ca_file_(ca.ca_file()) {
    if (transport == Transport::Https) {
        server_ = std::make_unique<httplib::SSLServer>(ca.server_certificate(), ca.server_key());
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    if (!server_->is_valid()) {
        throw std::runtime_error("the fake server could not be set up");
    }
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        handle(req, res);
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Patch(".*", handler);
    server_->Delete(".*", handler);
    server_->set_payload_max_length(64u << 20);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("the fake server could not bind");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) {
        std::this_thread::yield();
    }
}

FakeServer::~FakeServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopping_cv_.notify_all();
    server_->stop();
    thread_.join();
}

void FakeServer::reply(std::string method, std::string path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[{std::move(method), std::move(path)}] = std::move(reply);
}

std::string FakeServer::base_url() const {
    return std::string(transport_ == Transport::Https ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(port_);
}

std::vector<CapturedRequest> FakeServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeServer::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void FakeServer::handle(const httplib::Request& req, httplib::Response& res) {
    CapturedRequest captured;
    captured.method = req.method;
    captured.path = req.path;
    captured.body = req.body;
    for (const auto& [name, value] : req.params) {
        captured.query.emplace(name, value);
    }
    for (const auto& [name, value] : req.headers) {
        // httplib adds these itself; they were not sent.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
            name == "LOCAL_PORT") {
            continue;
        }
        captured.headers.emplace(name, value);
    }
    std::optional<Reply> scripted;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(captured);
        auto it = replies_.find({req.method, req.path});
        if (it != replies_.end()) {
            scripted = it->second;
        }
    }
    if (!scripted) {
        ADD_FAILURE() << "unscripted request " << req.method << " " << req.path;
        res.status = 404;
        res.set_content("unscripted", "text/plain");
        return;
    }
    if (scripted->on_arrival) {
        scripted->on_arrival(captured);
    }
    if (scripted->delay.count() > 0) {
        std::unique_lock lock(mutex_);
        stopping_cv_.wait_for(lock, scripted->delay, [this] { return stopping_; });
    }
    res.status = scripted->status;
    for (const auto& [name, value] : scripted->headers) {
        res.set_header(name.c_str(), value);
    }
    if (scripted->drop_after) {
        auto body = std::make_shared<std::string>(scripted->body);
        const std::size_t keep = std::min(*scripted->drop_after, body->size());
        res.set_content_provider(
            body->size(), scripted->content_type,
            [body, keep](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset < keep) {
                    sink.write(body->data() + offset, keep - offset);
                    return true;
                }
                return false;  // closes the connection mid-body
            });
        return;
    }
    if (!scripted->pieces.empty()) {
        auto body = std::make_shared<std::string>(scripted->body);
        auto pieces = std::make_shared<std::vector<std::size_t>>(scripted->pieces);
        auto before = scripted->before_piece;
        // Writes the piece that starts at `offset`; false once the body is sent.
        auto write_piece = [body, pieces, before](std::size_t offset, httplib::DataSink& sink) {
            std::size_t start = 0;
            std::size_t index = 0;
            while (index < pieces->size() && start + (*pieces)[index] <= offset) {
                start += (*pieces)[index++];
            }
            if (offset >= body->size()) {
                return false;
            }
            const std::size_t size =
                index < pieces->size() ? (*pieces)[index] : body->size() - offset;
            if (index > 0 && before) {
                before(index);
            }
            sink.write(body->data() + offset, std::min(size, body->size() - offset));
            return true;
        };
        if (scripted->chunked) {
            res.set_chunked_content_provider(
                scripted->content_type, [write_piece](std::size_t offset, httplib::DataSink& sink) {
                    if (!write_piece(offset, sink)) {
                        sink.done();
                    }
                    return true;
                });
        } else {
            res.set_content_provider(
                body->size(), scripted->content_type,
                [write_piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    write_piece(offset, sink);
                    return true;
                });
        }
        return;
    }
    if (scripted->chunked) {
        auto body = std::make_shared<std::string>(scripted->body);
        res.set_chunked_content_provider(
            scripted->content_type, [body](std::size_t offset, httplib::DataSink& sink) {
                if (offset < body->size()) {
                    sink.write(body->data() + offset, body->size() - offset);
                } else {
                    sink.done();
                }
                return true;
            });
        return;
    }
    if (!scripted->body.empty()) {
        res.set_content(scripted->body, scripted->content_type);
    }
}

RawServer::RawServer(std::string bytes) : bytes_(std::move(bytes)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the raw server could not listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
        for (;;) {
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) {
                return;  // the listener was shut down
            }
            char buffer[4096];
            (void)::recv(connection, buffer, sizeof(buffer), 0);
            if (!bytes_.empty()) {
                (void)::send(connection, bytes_.data(), bytes_.size(), MSG_NOSIGNAL);
            }
            ::close(connection);
        }
    });
}

RawServer::~RawServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
}

NoProxyEnvironment::NoProxyEnvironment() {
    for (const char* name : kProxyVariables) {
        const char* value = std::getenv(name);
        saved_.emplace_back(name,
                            value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        ::unsetenv(name);
    }
}

NoProxyEnvironment::~NoProxyEnvironment() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

}  // namespace tallyfern::testing
