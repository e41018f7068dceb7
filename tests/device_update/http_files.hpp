#pragma once
// Files served over HTTP/1.1 on 127.0.0.1 for the firmware and manifest downloads, on the
// update tests' loopback server.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/bytes.hpp"

namespace vornek::update::testing {
class TestServer;
}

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
    mutable std::mutex mutex_;  // guards files_
    std::map<std::string, Bytes> files_;
    std::unique_ptr<update::testing::TestServer> server_;  // last: stops before files_ go
};

// Unsets the proxy variables and NO_PROXY, so no download of a test leaves loopback.
void clear_proxy_environment();

}  // namespace vornek::test
