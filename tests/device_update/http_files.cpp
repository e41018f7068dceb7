#include "tests/device_update/http_files.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace vornek::test {
namespace {

void send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

HttpFiles::HttpFiles() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd_, 8) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe(stop_pipe_) != 0) {
        throw std::runtime_error("test HTTP server: no loopback listener");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
}

HttpFiles::~HttpFiles() {
    const char stop = 1;
    (void)!::write(stop_pipe_[1], &stop, 1);
    thread_.join();
    ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
}

void HttpFiles::put(const std::string& path, Bytes body) {
    std::lock_guard<std::mutex> hold(mutex_);
    files_[path] = std::move(body);
}

void HttpFiles::put(const std::string& path, const std::string& body) {
    put(path, Bytes(body.begin(), body.end()));
}

std::string HttpFiles::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> HttpFiles::requests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
}

void HttpFiles::run() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        serve(fd);
        ::close(fd);
    }
}

void HttpFiles::serve(int fd) {
    std::string head;
    char buf[2048];
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        head.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t sp1 = head.find(' ');
    const std::size_t sp2 = head.find(' ', sp1 + 1);
    const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);

    Bytes body;
    bool found = false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        requests_.push_back(target);
        if (auto it = files_.find(target); it != files_.end()) {
            body = it->second;
            found = true;
        }
    }
    const std::string status = found ? "200 OK" : "404 Not Found";
    const std::string reply_head = "HTTP/1.1 " + status +
                                   "\r\nContent-Length: " + std::to_string(body.size()) +
                                   "\r\nConnection: close\r\n\r\n";
    send_all(fd, reply_head.data(), reply_head.size());
    send_all(fd, reinterpret_cast<const char*>(body.data()), body.size());
}

void clear_proxy_environment() {
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                             "http_proxy", "NO_PROXY", "no_proxy"}) {
        ::unsetenv(name);
    }
}

}  // namespace vornek::test
