#pragma once
// The HTTPS client of the update downloads: one GET, http and https only, redirects,
// proxy choice and failure texts of our own around libcurl. One client per request.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace vornek::update {

struct ClientSettings {
    // PEM root certificates that servers must chain to; empty selects the built-in set.
    // The text must outlive the client.
    std::string_view roots;
    // A transfer that receives nothing for this long fails.
    std::chrono::milliseconds stall_limit{60000};
};

// Receives the body of the final response (status below 400, after redirects).
class BodySink {
  public:
    virtual ~BodySink() = default;
    // Once, before any piece; the response's Content-Length header as sent, if any.
    virtual void begin(std::optional<std::string_view> content_length) = 0;
    // One piece of the decoded body, at most kBodyPiece bytes. A failure stops the
    // transfer and becomes the read failure's text.
    virtual Status piece(ByteView data) = 0;
};

inline constexpr std::size_t kBodyPiece = 16384;

struct HttpFailure {
    bool in_body = false;  // false: the request failed; true: reading its body failed
    std::string text;
};

class HttpClient {
  public:
    // Reads the proxy variables now. Building the first client prepares libcurl.
    explicit HttpClient(ClientSettings settings = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the GET and streams the body into sink; nothing on success. Blocks.
    std::optional<HttpFailure> get(const std::string& url, BodySink& sink);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vornek::update
