// Any bytes as a manifest document: the reader never crashes or hangs, however deep the
// nesting; a refusal is one of its own messages with a position inside the text; an
// accepted document written back out, in the object form and in the array form, reads
// back as the same records.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/manifest.hpp"

namespace {

using namespace vornek::update;

// Prints the reason and the offending text, then aborts so that the fuzzer keeps the input;
// callers rely on it not returning and use the checked value straight afterwards. The precision in
// the format is needed because a string_view has no terminating NUL, though printing still stops
// at a NUL inside the text.
void die(const char* what, std::string_view detail) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// ---- writing records back out --------------------------------------------------------

void put_string(std::string& out, const std::string& s) {
    out += '"';
    for (const char c : s) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, pass the
        // test for control characters and index outside the hex table.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 0x0F];
        } else {
            // Bytes from 0x80 up pass through unchanged, so UTF-8 sequences stay whole.
            out += c;
        }
    }
    out += '"';
}

// Writes one record from (key, value) pairs; values are already JSON text.
struct Writer {
    // False writes objects with named members; true writes arrays of bare values, where position
    // alone tells the fields apart. The order of the calls in write_manifest and put_image is
    // therefore part of the format.
    bool arrays;
    std::string out;
    // True until the open container has its first entry. One flag serves all nesting levels:
    // open() sets it, and the keys written inside leave it false, so the parent's next key gets
    // its comma after close(). A container closed with no entries would lose that comma.
    bool first = true;

    void open() {
        out += arrays ? '[' : '{';
        first = true;
    }
    void close() { out += arrays ? ']' : '}'; }
    // Starts an entry in both forms, so it must be called before each value even when the key
    // itself is not printed; the comma comes from here.
    void key(const char* k) {
        if (!first) out += ',';
        first = false;
        if (!arrays) {
            put_string(out, k);
            out += ':';
        }
    }
    void text(const char* k, const std::string& v) {
        key(k);
        put_string(out, v);
    }
};

// The caller has already called key(), so this adds only the value. An absent image becomes null
// rather than being left out, which keeps later fields in their places in the array form.
void put_image(Writer& w, const std::optional<FwImage>& img) {
    if (!img) {
        w.out += "null";
        return;
    }
    w.open();
    w.text("version", img->version);
    w.text("url", img->url);
    w.text("sha256_cipher", img->sha256_cipher);
    w.close();
}

std::string write_manifest(const Manifest& m, bool arrays) {
    Writer w{arrays, {}};
    w.open();
    w.key("installer");
    if (m.installer) {
        w.open();
        w.text("version", m.installer->version);
        w.text("url", m.installer->url);
        w.text("sha256", m.installer->sha256);
        w.text("notes", m.installer->notes);
        w.close();
    } else {
        w.out += "null";
    }
    w.key("firmware");
    if (m.firmware) {
        w.open();
        w.key("esp");
        put_image(w, m.firmware->esp);
        w.key("stm32_field");
        put_image(w, m.firmware->stm32_field);
        w.key("esp_bootstrap");
        // Binds to the optional itself and tests whether it holds a value; b-> then reads the
        // image inside.
        if (const auto& b = m.firmware->esp_bootstrap) {
            w.open();
            w.text("version", b->version);
            w.text("url", b->url);
            w.text("sha256", b->sha256);
            w.text("min_esp", b->min_esp);
            w.close();
        } else {
            w.out += "null";
        }
        w.text("notes", m.firmware->notes);
        w.close();
    } else {
        w.out += "null";
    }
    w.key("announcements");
    // The list is an array in both forms, so its brackets and commas are written by hand; only the
    // records inside it go through open() and close().
    w.out += '[';
    for (std::size_t i = 0; i < m.announcements.size(); ++i) {
        const Announcement& a = m.announcements[i];
        if (i > 0) w.out += ',';
        w.open();
        w.text("id", a.id);
        w.text("title", a.title);
        w.text("body", a.body);
        w.text("severity", a.severity);
        w.text("date", a.date);
        w.close();
        w.first = false;
    }
    w.out += ']';
    w.close();
    return w.out;
}

// ---- comparing records -----------------------------------------------------------------

bool same(const FwImage& a, const FwImage& b) {
    return a.version == b.version && a.url == b.url && a.sha256_cipher == b.sha256_cipher;
}

template <class T, class Eq>
bool same_opt(const std::optional<T>& a, const std::optional<T>& b, Eq eq) {
    // The has_value comparison comes first, so eq runs only when both sides hold a value; two
    // empty optionals count as equal.
    return a.has_value() == b.has_value() && (!a || eq(*a, *b));
}

bool same(const Manifest& a, const Manifest& b) {
    const bool installer = same_opt(a.installer, b.installer, [](const auto& x, const auto& y) {
        return x.version == y.version && x.url == y.url && x.sha256 == y.sha256 &&
               x.notes == y.notes;
    });
    const bool firmware = same_opt(a.firmware, b.firmware, [](const auto& x, const auto& y) {
        // The lambda picks the FwImage overload; the bare name same is overloaded and could not be
        // deduced as a template argument.
        auto img = [](const FwImage& p, const FwImage& q) { return same(p, q); };
        auto boot = [](const BootstrapImage& p, const BootstrapImage& q) {
            return p.version == q.version && p.url == q.url && p.sha256 == q.sha256 &&
                   p.min_esp == q.min_esp;
        };
        return same_opt(x.esp, y.esp, img) && same_opt(x.stm32_field, y.stm32_field, img) &&
               same_opt(x.esp_bootstrap, y.esp_bootstrap, boot) && x.notes == y.notes;
    });
    // Equal sizes are settled here because the loop below indexes both lists by the length of the
    // first. Order matters too: the same announcements in another order count as different.
    if (!installer || !firmware || a.announcements.size() != b.announcements.size()) return false;
    for (std::size_t i = 0; i < a.announcements.size(); ++i) {
        const Announcement& x = a.announcements[i];
        const Announcement& y = b.announcements[i];
        if (x.id != y.id || x.title != y.title || x.body != y.body || x.severity != y.severity ||
            x.date != y.date)
            return false;
    }
    return true;
}

// ---- refusals --------------------------------------------------------------------------

bool known_message(std::string_view m) {
    // These must match the whole message, so a changed wording in the reader has to be changed
    // here as well.
    static const std::string_view fixed[] = {
        "EOF while parsing a list",
        "EOF while parsing an object",
        "EOF while parsing a string",
        "EOF while parsing a value",
        "expected `:`",
        "expected `,` or `]`",
        "expected `,` or `}`",
        "expected ident",
        "expected value",
        "invalid escape",
        "invalid number",
        "number out of range",
        "invalid unicode code point",
        "control character (\\u0000-\\u001F) found while parsing a string",
        "key must be a string",
        "lone leading surrogate in hex escape",
        "trailing comma",
        "trailing characters",
        "unexpected end of hex escape",
    };
    for (const auto f : fixed)
        if (m == f) return true;
    // These messages go on with a part that varies, such as a field name or a length, so only
    // their beginning is compared.
    for (const std::string_view prefix :
         {"missing field `", "duplicate field `", "invalid length ", "invalid type: "})
        if (m.substr(0, prefix.size()) == prefix) return true;
    return false;
}

// "{message} at line {n} column {n}", the line inside the text.
void check_refusal(std::string_view text, const std::string& error) {
    // The last occurrence is the position; an earlier " at line " would belong to the message
    // itself.
    const std::size_t at = error.rfind(" at line ");
    if (at == std::string::npos) die("no position", error);
    if (!known_message(std::string_view(error).substr(0, at))) die("unknown message", error);
    unsigned long line = 0, column = 0;
    char tail = 0;
    if (std::sscanf(error.c_str() + at, " at line %lu column %lu%c", &line, &column, &tail) != 2)
        die("bad position", error);
    std::size_t lines = 1;
    for (const char c : text) lines += c == '\n';
    if (line < 1 || line > lines) die("line outside the text", error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = parse_manifest(text);
    if (!parsed) {
        check_refusal(text, parsed.error());
        return 0;
    }
    // Both forms are compared with the first parse, not with each other, so a failure points to
    // the form that caused it.
    for (const bool arrays : {false, true}) {
        const std::string again = write_manifest(*parsed, arrays);
        const auto reread = parse_manifest(again);
        if (!reread) die("written form refused", reread.error() + "\n" + again);
        if (!same(*parsed, *reread)) die("written form reads differently", again);
    }
    return 0;
}
