/*
 * Fetches a file into memory and releases it to the caller only when its SHA-256 digest equals the
 * expected one. HttpClient feeds a VerifiedBody, which gathers the pieces and reports progress;
 * the comparison comes afterwards, in download_verified. The whole body is held in memory until
 * then.
 */
#include "update/download.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <new>

#include "common/text.hpp"

namespace vornek::update {
namespace {

// Decimal digits only, within 64 bits; anything else means unknown (0).
std::uint64_t content_length(std::optional<std::string_view> header) {
    if (!header || header->empty()) return 0;
    std::uint64_t v = 0;
    for (const char c : *header) {
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. At v = 1844674407370955161 a further digit 5
        // still fits in 64 bits, while a 6 gives the limit 1844674407370955160 and the length
        // counts as unknown.
        if (v > (UINT64_MAX - digit) / 10) return 0;
        v = v * 10 + digit;
    }
    return v;
}

class VerifiedBody : public BodySink {
  public:
    explicit VerifiedBody(const ProgressFn& progress) : progress_(progress) {}

    void begin(std::optional<std::string_view> header) override { total_ = content_length(header); }

    Status piece(ByteView data) override {
        if (data.empty()) return {};
        try {
            body_.insert(body_.end(), data.begin(), data.end());
        } catch (const std::bad_alloc&) {
            return fail("out of memory");
        }
        if (total_ != 0 && progress_) {
            // The body can outgrow the announced length, as a compressed answer is unpacked before
            // it arrives here: 1500 bytes of an announced 1000 give 1.5, reported as 1.0.
            const float f = static_cast<float>(body_.size()) / static_cast<float>(total_);
            progress_(std::min(f, 1.0f));
        }
        return {};
    }

    Bytes& body() { return body_; }

  private:
    const ProgressFn& progress_;
    std::uint64_t total_ = 0;
    Bytes body_;
};

}  // namespace

std::string sha256_hex(ByteView data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * len);
    for (unsigned int i = 0; i < len; ++i) {
        // High half first: the byte 0xA7 becomes "a7".
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0F]);
    }
    return out;
}

bool hex_matches(std::string_view a, std::string_view b) {
    return iequals_ascii(a, b);
}

Result<Bytes> download_verified(const std::string& url, std::string_view expected_sha256,
                                const ProgressFn& progress) {
    return download_verified(url, expected_sha256, progress, {});
}

Result<Bytes> download_verified(const std::string& url, std::string_view expected_sha256,
                                const ProgressFn& progress, const ClientSettings& settings) {
    VerifiedBody body(progress);
    {
        HttpClient client(settings);
        if (std::optional<HttpFailure> f = client.get(url, body))
            return fail((f->in_body ? "download read: " : "download failed: ") + f->text);
    }
    if (progress) progress(1.0f);
    const std::string digest = sha256_hex(body.body());
    // An empty expected digest is refused with its own text, so it never counts as a match.
    if (expected_sha256.empty()) return fail("manifest gave no sha256 for this download");
    if (!hex_matches(digest, expected_sha256))
        return fail(fmt::format("sha256 mismatch: expected {}, got {}", expected_sha256, digest));
    return std::move(body.body());
}

}  // namespace vornek::update
