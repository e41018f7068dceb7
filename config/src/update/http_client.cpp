/*
 * Performs HTTP GET requests with libcurl and streams the answer into a BodySink. get checks the
 * address, then runs one hop per request and follows redirects itself, so that each new address
 * passes the same checks. During a hop the callbacks share a Transfer, which records whether the
 * body has begun and why our side stopped the transfer. That record decides between a failure
 * before the body and one within it. The handle and its options are set up once in the constructor
 * and reused for every hop.
 */
#include "update/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>
#include <new>

#include "common/text.hpp"
#include "platform/env.hpp"
#include "update/proxy.hpp"
#include "update/root_certs.hpp"

namespace vornek::update {
namespace {

constexpr int kMaxRedirects = 5;
constexpr long kConnectTimeoutMs = 30000;

using Clock = std::chrono::steady_clock;

struct UrlHandle {
    CURLU* u = curl_url();
    ~UrlHandle() { curl_url_cleanup(u); }
};

// Owns a string allocated by libcurl, which has to be released with curl_free.
struct CurlText {
    char* p = nullptr;
    ~CurlText() { curl_free(p); }
};

// "{url}: {kind}: {detail}"; an empty address is left out rather than shown as nothing.
std::string client_error(const std::string& url, std::string_view kind, std::string_view detail) {
    std::string text = url.empty() ? std::string(kind) : fmt::format("{}: {}", url, kind);
    if (!detail.empty()) text += fmt::format(": {}", detail);
    return text;
}

// Parses an absolute address, or resolves `url` against `base`, and checks its scheme.
// Schemes are refused here so libcurl never sees one we do not serve.
Result<std::string> checked_url(const std::string& url, const std::string* base) {
    if (url.empty()) return fail(client_error(url, "Bad URL", "the address is empty"));
    if (url.find('\0') != std::string::npos)
        return fail(client_error(url, "Bad URL", "the address holds a NUL character"));
    UrlHandle h;
    if (h.u == nullptr) return fail(client_error(url, "Bad URL", "out of memory"));
    // With the base set first, a relative address is resolved against it: base path /a/b and
    // location c give /a/c. An absolute address replaces the base.
    if (base != nullptr) curl_url_set(h.u, CURLUPART_URL, base->c_str(), 0);
    // The flag lets libcurl parse schemes it does not support, so they reach the check below and
    // are reported as "Unknown Scheme" and not as a bad address.
    const CURLUcode rc = curl_url_set(h.u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return fail(client_error(url, "Bad URL", curl_url_strerror(rc)));
    CurlText scheme, full;
    if (curl_url_get(h.u, CURLUPART_SCHEME, &scheme.p, 0) != CURLUE_OK ||
        curl_url_get(h.u, CURLUPART_URL, &full.p, 0) != CURLUE_OK)
        return fail(client_error(url, "Bad URL", "no scheme"));
    const std::string s = ascii_lower(scheme.p);
    if (s != "http" && s != "https") return fail(client_error(url, "Unknown Scheme", ""));
    return std::string(full.p);
}

bool starts_with_https(std::string_view url) {
    return url.size() >= 8 && iequals_ascii(url.substr(0, 8), "https://");
}

// Reads the header from the latest response on the handle. The view points into libcurl's memory,
// so copy the value if it must survive another call on the handle.
std::optional<std::string_view> header_value(CURL* h, const char* name) {
    curl_header* hdr = nullptr;
    if (curl_easy_header(h, name, 0, CURLH_HEADER, -1, &hdr) != CURLHE_OK) return std::nullopt;
    return std::string_view(hdr->value);
}

long response_code(CURL* h) {
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

// A 3xx answer without a Location header is not a redirect; it counts as the final answer and its
// body goes to the sink.
bool is_redirect(CURL* h, long code) {
    return code >= 300 && code <= 398 && header_value(h, "Location").has_value();
}

// One hop's state, shared with libcurl's callbacks.
struct Transfer {
    // Why our own callbacks ended the transfer. libcurl reports such a stop as a general error of
    // its own, so the reason is kept here.
    enum class Stop { none, status, sink, stalled };

    CURL* h = nullptr;
    BodySink* sink = nullptr;
    std::chrono::milliseconds stall_limit{};
    bool started = false;
    Stop stop = Stop::none;
    std::string sink_text;
    Clock::time_point last_activity = Clock::now();
    // No real count equals -1, so the first progress call counts as activity.
    curl_off_t last_received = -1;

    // At the end of the final response head: from here on a failure is the body's.
    // False stops the transfer when the status decides instead.
    bool start() {
        const long code = response_code(h);
        if (code >= 400 || is_redirect(h, code)) {
            stop = Stop::status;  // this body is never read
            return false;
        }
        started = true;
        sink->begin(header_value(h, "Content-Length"));
        return true;
    }

    size_t write(const char* data, size_t len) {
        last_activity = Clock::now();
        // Covers a body whose start was not announced by on_header. Returning 0 for a non-empty
        // block makes libcurl abort the transfer.
        if (!started && !start()) return 0;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
        // Splits a large block so the sink never gets more than kBodyPiece bytes at once: a block
        // of two and a half pieces arrives as two full ones and a half.
        for (size_t off = 0; off < len; off += kBodyPiece) {
            const Status s = sink->piece(ByteView(bytes + off, std::min(kBodyPiece, len - off)));
            if (!s) {
                stop = Stop::sink;
                sink_text = s.error();
                return 0;
            }
        }
        return len;
    }

    void fail_sink(std::string text) {
        stop = Stop::sink;
        sink_text = std::move(text);
    }
};

// libcurl takes a return value other than the number of bytes offered as a failure, so the 0 after
// a caught exception ends the transfer.
size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    // No exception may unwind through libcurl.
    try {
        return t.write(data, size * count);
    } catch (const std::bad_alloc&) {
        t.fail_sink("out of memory");
    } catch (...) {
        t.fail_sink("internal error");
    }
    return 0;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    t.last_activity = Clock::now();
    const size_t len = size * count;
    // The blank line ends a head; interim 1xx heads are not the response.
    const bool head_end = (len == 2 && data[0] == '\r') || (len == 1 && data[0] == '\n');
    // The started test also passes over trailer lines that follow the body, so the sink is not
    // begun twice.
    if (!head_end || t.started || response_code(t.h) < 200) return len;
    try {
        return t.start() ? len : 0;
    } catch (const std::bad_alloc&) {
        t.fail_sink("out of memory");
    } catch (...) {
        t.fail_sink("internal error");
    }
    return 0;
}

// libcurl calls this regularly even when no data moves, which is how a silent connection is
// noticed. Only received bytes count as progress here. With a limit of 30 s, a call 29 s after the
// last activity lets the transfer go on, and one at 30 s returns 1, which aborts it.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    const Clock::time_point now = Clock::now();
    if (received != t.last_received) {
        t.last_received = received;
        t.last_activity = now;
    }
    if (now - t.last_activity < t.stall_limit) return 0;
    t.stop = Transfer::Stop::stalled;
    return 1;
}

// Turns a libcurl error into the short kind shown to the user. The same refused connection reads
// differently with a proxy, because the proxy is then the host that could not be reached.
std::string_view kind_of(CURLcode rc, CURL* h, bool proxied) {
    long connect_code = 0;
    long proxy_error = 0;
    switch (rc) {
        case CURLE_UNSUPPORTED_PROTOCOL:
            return "Unknown Scheme";
        case CURLE_URL_MALFORMAT:
            return "Bad URL";
        case CURLE_COULDNT_RESOLVE_HOST:
            return "Dns Failed";
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "Proxy failed to connect";
        case CURLE_COULDNT_CONNECT:
            return proxied ? "Proxy failed to connect" : "Connection Failed";
        case CURLE_PROXY:
            curl_easy_getinfo(h, CURLINFO_PROXY_ERROR, &proxy_error);
            if (proxy_error == CURLPX_USER_REJECTED || proxy_error == CURLPX_NO_AUTH)
                return "Provided proxy credentials are incorrect";
            return "Proxy failed to connect";
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return "Connection Failed";
        case CURLE_WEIRD_SERVER_REPLY:
            return "Bad Status";
        case CURLE_BAD_CONTENT_ENCODING:
            return "Bad Header";
        default:
            break;
    }
    // The codes not handled above may still come from a proxy that refused the tunnel. Its answer
    // to CONNECT is kept apart from the server's status: 407 means wrong credentials, other codes
    // from 300 up a failed proxy.
    curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    if (proxied && connect_code == 407) return "Provided proxy credentials are incorrect";
    if (proxied && connect_code >= 300) return "Proxy failed to connect";
    return "Network Error";
}

// Global initialisation has to come before other libcurl use and may be reached from several
// threads, so call_once runs it a single time.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// libcurl keeps the addresses of errbuf and transfer, so this object must not move while the
// handle exists. HttpClient holds it on the heap for that reason.
struct HttpClient::Impl {
    ClientSettings settings;
    std::optional<std::string> proxy;
    CURL* h = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};
    Transfer transfer;

    ~Impl() {
        if (h != nullptr) curl_easy_cleanup(h);
    }

    void configure();
    std::optional<HttpFailure> hop(const std::string& url, BodySink& sink);
    HttpFailure curl_failure(CURLcode rc, const std::string& url) const;
};

void HttpClient::Impl::configure() {
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // Redirects are left to get, which limits their number and refuses a step from https to http.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // libcurl unpacks gzip before on_write, so the sink counts unpacked bytes while Content-Length
    // gives the packed size.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kBodyPiece));
    // Our own choice, or "" for a direct connection; libcurl's own NO_PROXY handling off.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    // Keeps the head of a proxy's CONNECT answer out of on_header, which would otherwise see a
    // blank line that does not end the server's head.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Only the given roots: the system store is switched off.
    curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    const std::string_view roots =
        settings.roots.empty() ? builtin_root_certificates() : settings.roots;
    // NOCOPY makes libcurl read the certificates in place, so their memory must outlive the
    // handle.
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate names the host, in addition to the check of its
    // chain.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // libcurl calls on_progress only when this is 0; without it the stall limit would have no
    // effect.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
}

HttpFailure HttpClient::Impl::curl_failure(CURLcode rc, const std::string& url) const {
    // Prefers the detailed text of this transfer and falls back to the general one for the code
    // when libcurl wrote none.
    const std::string_view detail = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
    if (transfer.started) return {true, std::string(detail)};
    return {false, client_error(url, kind_of(rc, h, proxy.has_value()), detail)};
}

// One request without following; a redirect leaves transfer.started false.
std::optional<HttpFailure> HttpClient::Impl::hop(const std::string& url, BodySink& sink) {
    errbuf[0] = '\0';
    // A fresh record restarts the stall clock and clears what the previous hop left. The callbacks
    // still find it, as its address does not change.
    transfer = Transfer{};
    transfer.h = h;
    transfer.sink = &sink;
    transfer.stall_limit = settings.stall_limit;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    const CURLcode rc = curl_easy_perform(h);
    // Our own reason is looked at before rc, because a deliberate stop also gives rc an error
    // value. A stop for the status is no failure here: get reads the code and decides.
    switch (transfer.stop) {
        case Transfer::Stop::sink:
            return HttpFailure{true, transfer.sink_text};
        case Transfer::Stop::stalled: {
            const std::string text =
                fmt::format("no data received for {} s", settings.stall_limit.count() / 1000);
            if (transfer.started) return HttpFailure{true, text};
            return HttpFailure{false, client_error(url, "Network Error", text)};
        }
        case Transfer::Stop::status:
            return std::nullopt;
        case Transfer::Stop::none:
            break;
    }
    if (rc != CURLE_OK) return curl_failure(rc, url);
    return std::nullopt;
}

HttpClient::HttpClient(ClientSettings settings) : impl_(std::make_unique<Impl>()) {
    init_curl_once();
    impl_->settings = settings;
    impl_->proxy = choose_proxy([](const std::string& name) { return platform::env_var(name); });
    impl_->h = curl_easy_init();
    // A constructor cannot return an error, so a missing handle is left as null and reported by
    // get.
    if (impl_->h != nullptr) impl_->configure();
}

HttpClient::~HttpClient() = default;

std::optional<HttpFailure> HttpClient::get(const std::string& first_url, BodySink& sink) {
    Result<std::string> url = checked_url(first_url, nullptr);
    if (!url) return HttpFailure{false, url.error()};
    if (impl_->h == nullptr)
        return HttpFailure{false, client_error(*url, "Network Error", "could not start libcurl")};
    for (int redirects = 0;; ++redirects) {
        if (auto failure = impl_->hop(*url, sink)) return failure;
        CURL* h = impl_->h;
        const long code = response_code(h);
        if (is_redirect(h, code)) {
            // The count includes the redirect just received. With a limit of 5, four are followed
            // and the fifth ends in this error, so at most five requests are made.
            if (redirects + 1 == kMaxRedirects)
                return HttpFailure{
                    false, client_error(*url, "Too Many Redirects",
                                        fmt::format("reached max redirects ({})", kMaxRedirects))};
            // Copied into a string because the header's memory belongs to the handle, which the
            // next hop reuses.
            const std::string location(*header_value(h, "Location"));
            Result<std::string> next = checked_url(location, &*url);
            if (!next) return HttpFailure{false, next.error()};
            // Never step down from TLS to plain text.
            if (starts_with_https(*url) && !starts_with_https(*next))
                return HttpFailure{false, client_error(*next, "Unknown Scheme",
                                                       "redirect from https to http refused")};
            url = std::move(next);
            continue;
        }
        if (code >= 400) {
            // Over plain http the proxy's refusal arrives as an ordinary status, so 407 is
            // recognised here as well as in kind_of.
            if (impl_->proxy && code == 407)
                return HttpFailure{
                    false, client_error(*url, "Provided proxy credentials are incorrect", "")};
            std::string text = fmt::format("{}: status code {}", *url, code);
            if (redirects > 0) text += fmt::format(" (redirected from {})", first_url);
            return HttpFailure{false, std::move(text)};
        }
        // Makes sure the sink gets exactly one begin for a successful answer, even when no
        // callback started the body.
        if (!impl_->transfer.started) sink.begin(header_value(h, "Content-Length"));
        return std::nullopt;
    }
}

}  // namespace vornek::update
