/*
 * Serves canned replies to HTTP clients on a loopback port from one background thread, and
 * controls the environment those clients see. The constructor binds and starts run(), which waits
 * for a connection or the stop pipe and hands each socket to serve(). There the head is read up to
 * its blank line, parsed, recorded under the mutex and given to the handler, whose bytes go back
 * unchanged. The handler runs on the server's thread, so whatever it captures must outlive the
 * server.
 */
#include "test_server.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "common/text.hpp"

namespace vornek::update::testing {
namespace {

// A client that gives up mid-reply must not kill the test program.
const bool kSigpipeIgnored = [] {
    // Plain sockets are written with MSG_NOSIGNAL, but SSL_write goes through OpenSSL's own socket
    // write, which sets no such flag; ignoring the signal for the whole process covers that path.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

constexpr int kIoTimeoutMs = 10000;

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

// One accepted connection, plain or TLS.
struct Conn {
    int fd;
    SSL* ssl = nullptr;

    bool wait_readable() const {
        // Bytes OpenSSL has already decrypted no longer show on the socket, so poll alone could
        // wait out the whole time-out with data at hand.
        if (ssl != nullptr && SSL_pending(ssl) > 0) return true;
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, kIoTimeoutMs) > 0;
    }

    long read(char* buf, std::size_t n) {
        if (!wait_readable()) return -1;
        if (ssl != nullptr) return SSL_read(ssl, buf, static_cast<int>(n));
        return ::recv(fd, buf, n, 0);
    }

    bool write_all(std::string_view data) {
        while (!data.empty()) {
            const long n = ssl != nullptr
                               ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                               : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Until the client closes its side (or a generous time-out).
    void drain() {
        char buf[4096];
        while (read(buf, sizeof buf) > 0) {
        }
    }
};

Request parse_head(std::string head) {
    Request r;
    r.line = head.substr(0, head.find("\r\n"));
    const std::size_t sp1 = r.line.find(' ');
    // For "GET /manifest.json HTTP/1.1" the spaces are at 3 and 18, so the target is 14 characters
    // from offset 4. With no second space sp2 is npos, the count becomes huge and substr stops at
    // the end of the line.
    const std::size_t sp2 = r.line.find(' ', sp1 + 1);
    if (sp1 != std::string::npos) r.target = r.line.substr(sp1 + 1, sp2 - sp1 - 1);
    r.head = std::move(head);
    return r;
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
    std::size_t pos = head.find("\r\n");
    // Skips the request line, then walks field by field. The head that serve() stores ends in the
    // CRLF of its last field, so each search for an end succeeds and the loop stops there.
    while (pos != std::string::npos && pos + 2 < head.size()) {
        const std::size_t start = pos + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string_view field(head.data() + start, end - start);
        const std::size_t colon = field.find(':');
        if (colon != std::string_view::npos && iequals_ascii(field.substr(0, colon), name))
            return std::string(trim(field.substr(colon + 1)));
        pos = end;
    }
    return std::nullopt;
}

Reply http_reply(int status, std::string_view body, std::string_view extra_headers) {
    return {fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n{}",
                        status, reason(status), body.size(), extra_headers, body)};
}

Reply raw_reply(std::string_view head_lines, std::string_view body) {
    return {fmt::format("{}\r\n{}", head_lines, body)};
}

std::string gzip(std::string_view data) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound gives room for the worst case, so one deflate call with Z_FINISH can take all
    // the input and end the stream; total_out then trims the slack.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

TestServer::TestServer(Handler handler, SSL_CTX* tls) : handler_(std::move(handler)), tls_(tls) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one; getsockname reads it back into addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe(stop_pipe_) != 0)
        throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    port_ = ntohs(addr.sin_port);
    // Started last, because run() uses the sockets and the pipe at once. Clients may connect
    // before the thread gets going: the listening socket queues them.
    thread_ = std::thread([this] { run(); });
}

TestServer::~TestServer() {
    const char stop = 'x';
    if (::write(stop_pipe_[1], &stop, 1) != 1) std::abort();
    // Waits for a connection still being served, since run() looks at the pipe only between
    // connections. The descriptors are closed afterwards, so the loop never polls a closed one.
    thread_.join();
    ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
}

std::string TestServer::url(std::string_view path) const {
    return fmt::format("{}://127.0.0.1:{}{}", tls_ != nullptr ? "https" : "http", port_, path);
}

std::vector<Request> TestServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void TestServer::run() {
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        if (p[1].revents != 0) return;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        serve(fd);
        ::close(fd);
    }
}

void TestServer::serve(int fd) {
    Conn c{fd};
    if (tls_ != nullptr) {
        c.ssl = SSL_new(tls_);
        SSL_set_fd(c.ssl, fd);
        if (SSL_accept(c.ssl) <= 0) {
            SSL_free(c.ssl);
            return;
        }
    }
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const long n = c.read(buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
    }
    if (head.find("\r\n\r\n") != std::string::npos) {
        // The +2 keeps the last field's CRLF and drops the blank line; Request::header needs that
        // CRLF to find the end of the field.
        Request req = parse_head(head.substr(0, head.find("\r\n\r\n") + 2));
        {
            // Recorded before the reply goes out, so a client that has its answer will find the
            // request in requests(). The lock ends before the handler runs, which may then call
            // requests() itself without deadlock.
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(req);
        }
        const Reply reply = handler_(req);
        const bool written = c.write_all(reply.bytes);
        if (written && !reply.hold_open) {
            // Marks the end of the reply for clients that read until close; with hold_open they
            // see no end until they leave or the server's read times out.
            if (c.ssl != nullptr) SSL_shutdown(c.ssl);
            ::shutdown(fd, SHUT_WR);
        }
        // Closing with the client's bytes unread could reset the reply away.
        c.drain();
    }
    if (c.ssl != nullptr) SSL_free(c.ssl);
}

ScopedEnv::ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                             "http_proxy", "NO_PROXY", "no_proxy", "VORNEK_OTA_URL"})
        set(name, nullptr);
    // Applied after the clearing, so a proxy named in vars is saved twice: first its outer value,
    // then as absent.
    for (const auto& [name, value] : vars) set(name, value);
}

ScopedEnv::~ScopedEnv() {
    // Newest first, so a variable set twice gets its first saved value back.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
}

void ScopedEnv::set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

std::uint16_t closed_port() {
    // Bound but never listening: connections to it are refused.
    static const std::uint16_t port = [] {
        // This descriptor stays open for the life of the process, so the kernel cannot hand the
        // port to a server started later.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("closed_port");
        return ntohs(addr.sin_port);
    }();
    return port;
}

}  // namespace vornek::update::testing
