#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fake_servers/test_ca.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tallyfern::testing {

// One request as the server received it.
struct CapturedRequest {
    std::string method;
    std::string path;                                 // without the query
    std::multimap<std::string, std::string> headers;  // names as sent
    std::multimap<std::string, std::string> query;    // decoded query pairs
    std::string body;

    // The first value of a header (names compared ignoring ASCII case), if any.
    std::optional<std::string> header(std::string_view name) const;
    bool has_header(std::string_view name) const { return header(name).has_value(); }
};

// What the server answers to one method and path.
struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string content_type = "application/json";
    // Waits this long before answering; cut short when the server stops.
    std::chrono::milliseconds delay{0};
    // Sends the full Content-Length but only this many body bytes, then closes the connection.
    std::optional<std::size_t> drop_after;
    // Sends the body in chunked encoding, without a Content-Length.
    bool chunked = false;
    // Sends the body in writes of these sizes (the rest in one more), running `before_piece`
    // with the piece's index on the server's thread before every piece but the first.
    std::vector<std::size_t> pieces;
    std::function<void(std::size_t)> before_piece;
    // Runs on the server's thread when the request arrives, before the answer.
    std::function<void(const CapturedRequest&)> on_arrival;
};

// A loopback web server on 127.0.0.1 playing a provider: HTTPS with a certificate of the test
// authority (or plain HTTP), scripted replies per method and path, every request captured.
// A request without a script is answered 404 and fails the running test.
class FakeServer {
  public:
    enum class Transport { Https, Plain };

    explicit FakeServer(Transport transport = Transport::Https,
                        const TestCa& ca = TestCa::shared());
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // Scripts (or replaces) the answer to every request of that method ("GET", "POST") and path.
    void reply(std::string method, std::string path, Reply reply);
    // The answer 200 with a JSON body.
    void reply_json(std::string method, std::string path, std::string body) {
        Reply r;
        r.body = std::move(body);
        reply(std::move(method), std::move(path), std::move(r));
    }

    int port() const { return port_; }
    // "https://127.0.0.1:PORT" (or http), without a trailing slash.
    std::string base_url() const;
    std::string url(std::string_view path) const { return base_url() + std::string(path); }
    const std::filesystem::path& ca_file() const { return ca_file_; }

    std::vector<CapturedRequest> requests() const;
    std::size_t request_count() const;

  private:
    void handle(const httplib::Request& req, httplib::Response& res);

    Transport transport_;
    std::filesystem::path ca_file_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    std::map<std::pair<std::string, std::string>, Reply> replies_;
    std::vector<CapturedRequest> requests_;
};

// A TCP listener on 127.0.0.1 that answers every connection with fixed bytes (possibly none)
// and closes it: a host that speaks no HTTP or TLS at all.
class RawServer {
  public:
    explicit RawServer(std::string bytes);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;
    int port() const { return port_; }

  private:
    std::string bytes_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Unsets the proxy variables for the life of the object (libcurl would send even requests to
// 127.0.0.1 through http_proxy) and restores them afterwards.
class NoProxyEnvironment {
  public:
    NoProxyEnvironment();
    ~NoProxyEnvironment();
    NoProxyEnvironment(const NoProxyEnvironment&) = delete;
    NoProxyEnvironment& operator=(const NoProxyEnvironment&) = delete;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tallyfern::testing
