#pragma once
// A small HTTP/1.1 server for the update tests: one thread on 127.0.0.1, one connection
// at a time, optionally behind TLS; it records each request head it got.

#include <openssl/types.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vornek::update::testing {

struct Request {
    std::string line;    // "GET /manifest.json HTTP/1.1"
    std::string target;  // "/manifest.json"
    std::string head;    // the whole head with its CRLFs

    // The first header of that name (any letter case), nothing when absent.
    std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
    std::string bytes;       // written exactly as given
    bool hold_open = false;  // keep the connection until the client gives up
};

// A complete response with Content-Length and "Connection: close"; extra_headers are
// whole lines, each ending in CRLF.
Reply http_reply(int status, std::string_view body, std::string_view extra_headers = "");
// Status line and headers as given, then the body, then the connection closes.
Reply raw_reply(std::string_view head_lines, std::string_view body);

std::string gzip(std::string_view data);

class TestServer {
  public:
    using Handler = std::function<Reply(const Request&)>;

    // tls: serve HTTPS with this context; null serves plain HTTP.
    explicit TestServer(Handler handler, SSL_CTX* tls = nullptr);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" or https, then path.
    std::string url(std::string_view path) const;
    std::vector<Request> requests() const;

  private:
    void run();
    void serve(int fd);

    Handler handler_;
    SSL_CTX* tls_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;  // guards requests_
    std::vector<Request> requests_;
    std::thread thread_;
};

// Sets (or, with a null value, unsets) environment variables for one scope and puts the
// previous values back at its end. The proxy variables, NO_PROXY and VORNEK_OTA_URL are
// always cleared first, so no request of the tests leaves loopback through a proxy.
class ScopedEnv {
  public:
    ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars = {});
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void set(const char* name, const char* value);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A port on 127.0.0.1 that nothing listens on.
std::uint16_t closed_port();

}  // namespace vornek::update::testing
