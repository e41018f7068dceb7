/*
 * Keeps files in a map and serves them through a loopback server. put() fills the map, and the
 * server's callback looks up the request target in it under the same mutex, so files can be added
 * or replaced while the server runs.
 */
#include "tests/device_update/http_files.hpp"

#include <stdlib.h>

#include "tests/update/test_server.hpp"

namespace vornek::test {

using update::testing::Reply;
using update::testing::Request;

HttpFiles::HttpFiles()
    : server_(std::make_unique<update::testing::TestServer>([this](const Request& r) -> Reply {
          // Held until http_reply returns, so a put() cannot replace the bytes while the
          // string_view points at them.
          std::lock_guard<std::mutex> hold(mutex_);
          const auto it = files_.find(r.target);
          if (it == files_.end()) return update::testing::http_reply(404, "");
          const Bytes& b = it->second;
          return update::testing::http_reply(
              200, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
      })) {}

// Defined here because unique_ptr needs the complete TestServer, which the header only
// forward-declares.
HttpFiles::~HttpFiles() = default;

void HttpFiles::put(const std::string& path, Bytes body) {
    std::lock_guard<std::mutex> hold(mutex_);
    files_[path] = std::move(body);
}

void HttpFiles::put(const std::string& path, const std::string& body) {
    put(path, Bytes(body.begin(), body.end()));
}

std::string HttpFiles::url(const std::string& path) const {
    return server_->url(path);
}

std::vector<std::string> HttpFiles::requests() const {
    std::vector<std::string> targets;
    for (const Request& r : server_->requests()) targets.push_back(r.target);
    return targets;
}

void clear_proxy_environment() {
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                             "http_proxy", "NO_PROXY", "no_proxy"}) {
        ::unsetenv(name);
    }
}

}  // namespace vornek::test
