/*
 * Downloads the update manifest into memory and turns it into records. fetch_manifest gives the
 * HTTP client a body collector with a fixed ceiling, then passes the collected bytes through
 * utf8_lossy to parse_manifest, and a failure at either stage gets its own prefix on the error
 * text.
 */
#include <new>

#include "common/text.hpp"
#include "platform/env.hpp"
#include "update/manifest.hpp"

#ifndef VORNEK_UPDATE_HOST
#error "VORNEK_UPDATE_HOST must name the update server's host"
#endif

namespace vornek::update {
namespace {

constexpr std::size_t kBodyLimit = 10485760;

// Collects the body, refusing it once it grows past the limit.
class LimitedBody : public BodySink {
  public:
    void begin(std::optional<std::string_view>) override {}

    Status piece(ByteView data) override {
        // Comparing with the room left avoids an overflowing sum; body_ never exceeds the limit,
        // so the subtraction cannot wrap. A body of exactly 10485760 bytes still fits.
        if (data.size() > kBodyLimit - body_.size())
            return fail("response too big for into_string");
        try {
            body_.append(reinterpret_cast<const char*>(data.data()), data.size());
        } catch (const std::bad_alloc&) {
            return fail("out of memory");
        }
        return {};
    }

    const std::string& body() const { return body_; }

  private:
    std::string body_;
};

}  // namespace

std::string manifest_url() {
    if (std::optional<std::string> url = platform::env_var("VORNEK_OTA_URL")) return *url;
    return "https://" VORNEK_UPDATE_HOST "/manifest.json";
}

Result<Manifest> fetch_manifest(const std::string& url) {
    return fetch_manifest(url, {});
}

Result<Manifest> fetch_manifest(const std::string& url, const ClientSettings& settings) {
    LimitedBody body;
    {
        HttpClient client(settings);
        if (std::optional<HttpFailure> f = client.get(url, body))
            return fail((f->in_body ? "read failed: " : "fetch failed: ") + f->text);
    }
    // Positions in a parse error count bytes of the converted text, which can differ from the
    // bytes received.
    Result<Manifest> manifest = parse_manifest(utf8_lossy(body.body()));
    if (!manifest) return fail("bad manifest: " + manifest.error());
    return manifest;
}

}  // namespace vornek::update
