#pragma once
// A tiny HTTP/1.1 file server on 127.0.0.1 for the firmware and manifest downloads: one
// thread, one connection at a time, each answered whole and closed.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/bytes.hpp"

namespace vornek::test {

class HttpFiles {
  public:
    HttpFiles();
    ~HttpFiles();
    HttpFiles(const HttpFiles&) = delete;
    HttpFiles& operator=(const HttpFiles&) = delete;

    // Serves body at path ("/esp.bin"); an unknown path gets 404.
    void put(const std::string& path, Bytes body);
    void put(const std::string& path, const std::string& body);
    // "http://127.0.0.1:<port><path>".
    std::string url(const std::string& path) const;
    // Request targets in arrival order.
    std::vector<std::string> requests() const;

  private:
    void run();
    void serve(int fd);

    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;  // guards files_ and requests_
    std::map<std::string, Bytes> files_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// Unsets the proxy variables and NO_PROXY, so no download of a test leaves loopback.
void clear_proxy_environment();

}  // namespace vornek::test
