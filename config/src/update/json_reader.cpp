/*
 * Reads JSON text in one forward pass over a string view, with a cursor that all methods share and
 * move. Callers skip white space, look at the next byte and then call the reader for that kind of
 * value; for containers they consume the opening bracket and ask for members one at a time. A
 * failure records its message and offset and returns false up through every caller, leaving the
 * cursor where reading stopped. The text is not copied, so it must outlive the reader.
 */
#include "update/json_reader.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <system_error>
#include <vector>

#include "common/text.hpp"

namespace vornek::update {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// from_chars reports overflow and underflow alike; a number that underflows is zero,
// only one that overflows is out of range.
bool overflows(std::string_view text) {
    // Relies on text that scan_number has accepted: it is not empty, and digits follow an exponent
    // sign.
    std::size_t i = (text[0] == '-') ? 1 : 0;
    const std::size_t int_begin = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    const std::string_view int_part = text.substr(int_begin, i - int_begin);
    std::string_view frac_part;
    if (i < text.size() && text[i] == '.') {
        const std::size_t f = ++i;
        while (i < text.size() && is_digit(text[i])) ++i;
        frac_part = text.substr(f, i - f);
    }
    long long exp = 0;
    if (i < text.size()) {
        ++i;  // 'e' or 'E'
        bool negative = false;
        if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
        // Stops adding digits once the value reaches 1000000000, so an endless exponent cannot
        // overflow exp, while its size still decides the result.
        for (; i < text.size(); ++i)
            if (exp < 1000000000) exp = exp * 10 + (text[i] - '0');
        if (negative) exp = -exp;
    }
    // Decimal exponent of the leading non-zero digit.
    const std::size_t k = int_part.find_first_not_of('0');
    // For "123e5" this is 2 + 5 = 7. The sign alone is enough, because the caller asks only after
    // from_chars has found the number outside double's range, which puts it far from 1 on either
    // side.
    if (k != std::string_view::npos)
        return static_cast<long long>(int_part.size() - k - 1) + exp > 0;
    const std::size_t f = frac_part.find_first_not_of('0');
    if (f == std::string_view::npos) return false;
    // In "0.05e400" the first non-zero digit has index 1, giving 400 - 2 = 398, an overflow;
    // "0.05e-400" gives -402, an underflow.
    return exp - static_cast<long long>(f + 1) > 0;
}

std::string float_text(double value) {
    std::string text = fmt::format("{}", value);
    // fmt prints 1.0 as "1", which would look like an integer. The "n" in the search leaves "inf"
    // and "nan" without a suffix.
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

// Returns false every time, so that a caller can record the fault and leave in one return
// statement.
bool JsonReader::fail_at(std::string message, std::size_t at) {
    message_ = std::move(message);
    fault_ = at;
    return false;
}

bool JsonReader::skip_ws() {
    while (pos_ < s_.size()) {
        const char c = s_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return true;
        ++pos_;
    }
    return false;
}

// Moves byte by byte, so a fault points at the first byte that differs: "nulx" fails at the x,
// "nul" at the end of the text.
bool JsonReader::read_literal(std::string_view word) {
    for (const char c : word) {
        if (pos_ >= s_.size()) return fail("EOF while parsing a value");
        if (s_[pos_] != c) return fail("expected ident");
        ++pos_;
    }
    return true;
}

bool JsonReader::read_hex4(unsigned& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos_ >= s_.size()) return fail("EOF while parsing a string");
        const int h = hex_value(s_[pos_]);
        if (h < 0) return fail(s_[pos_] == '"' ? "unexpected end of hex escape" : "invalid escape");
        value = value * 16 + static_cast<unsigned>(h);
        ++pos_;
    }
    return true;
}

// After "\u": one code point, joining a surrogate pair.
bool JsonReader::read_unicode_escape(std::string* out) {
    unsigned cp = 0;
    if (!read_hex4(cp)) return false;
    // A trailing surrogate cannot come first, so it is refused before the pairing below.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("invalid unicode code point");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (pos_ >= s_.size()) return fail("EOF while parsing a string");
        if (s_[pos_] != '\\') return fail("lone leading surrogate in hex escape");
        if (pos_ + 1 >= s_.size()) return fail("EOF while parsing a string");
        if (s_[pos_ + 1] != 'u') return fail("lone leading surrogate in hex escape");
        pos_ += 2;
        unsigned low = 0;
        if (!read_hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out != nullptr) append_utf8(*out, static_cast<char32_t>(cp));
    return true;
}

// Copies runs of ordinary bytes in one go and stops only at a quote, a backslash or a control
// character. With a null out, the escapes are still checked but nothing is stored.
bool JsonReader::read_string(std::string* out) {
    ++pos_;  // the opening quote
    if (out != nullptr) out->clear();
    for (;;) {
        const std::size_t run = pos_;
        while (pos_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++pos_;
        }
        if (out != nullptr) out->append(s_.substr(run, pos_ - run));
        if (pos_ >= s_.size()) return fail("EOF while parsing a string");
        const char c = s_[pos_];
        if (c == '"') break;
        if (c != '\\')
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        if (++pos_ >= s_.size()) return fail("EOF while parsing a string");
        const char e = s_[pos_++];
        char plain = 0;
        switch (e) {
            case '"':
                plain = '"';
                break;
            case '\\':
                plain = '\\';
                break;
            case '/':
                plain = '/';
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u':
                if (!read_unicode_escape(out)) return false;
                // Continues the outer loop, not the switch: the code point is already appended,
                // and falling through would add a zero byte.
                continue;
            default:
                // The cursor is already past the escape letter, so the fault is set one byte back,
                // on the letter itself.
                return fail_at("invalid escape", pos_ - 1);
        }
        if (out != nullptr) out->push_back(plain);
    }
    ++pos_;  // the closing quote
    // Raw bytes that are not UTF-8 never reach the records as such.
    if (out != nullptr && !is_valid_utf8(*out)) *out = utf8_lossy(*out);
    return true;
}

bool JsonReader::scan_digits() {
    if (pos_ >= s_.size()) return fail("EOF while parsing a value");
    if (!is_digit(s_[pos_])) return fail("invalid number");
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
    return true;
}

// Checks the JSON grammar without computing a value; out.text becomes a view of the digits in the
// input. A fraction or exponent clears out.integer, even for "1e2".
bool JsonReader::scan_number(Number& out) {
    const std::size_t start = pos_;
    out.integer = true;
    if (s_[pos_] == '-') ++pos_;
    if (pos_ >= s_.size()) return fail("EOF while parsing a value");
    if (s_[pos_] == '0') {
        ++pos_;
        // JSON allows no leading zeros: "0" and "0.5" pass, "01" fails at the 1.
        if (pos_ < s_.size() && is_digit(s_[pos_])) return fail("invalid number");
    } else if (!scan_digits()) {
        return false;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
        ++pos_;
        out.integer = false;
        if (!scan_digits()) return false;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
        ++pos_;
        out.integer = false;
        if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
        if (!scan_digits()) return false;
    }
    out.text = s_.substr(start, pos_ - start);
    return true;
}

bool JsonReader::expect_value_start() {
    const char c = peek();
    if (c == '"' || c == '{' || c == '[' || c == 'n' || c == 't' || c == 'f' || c == '-' ||
        is_digit(c))
        return true;
    return fail("expected value");
}

// Scalars are consumed whole, but for an array or object the cursor stays on the opening bracket,
// since the type name needs nothing from inside.
bool JsonReader::describe_value(std::string& out) {
    if (!expect_value_start()) return false;
    const char c = peek();
    switch (c) {
        case 'n':
            out = "null";
            return read_literal("null");
        case 't':
            out = "boolean `true`";
            return read_literal("true");
        case 'f':
            out = "boolean `false`";
            return read_literal("false");
        case '[':
            out = "sequence";
            return true;
        case '{':
            out = "map";
            return true;
        case '"': {
            std::string text;
            if (!read_string(&text)) return false;
            out = fmt::format("string \"{}\"", text);
            return true;
        }
        default:
            break;
    }
    const std::size_t start = pos_;
    Number n;
    if (!scan_number(n)) return false;
    const char* first = n.text.data();
    const char* last = first + n.text.size();
    if (n.integer) {
        if (n.text[0] == '-') {
            std::int64_t v = 0;
            if (std::from_chars(first, last, v).ec == std::errc{}) {
                out = fmt::format("integer `{}`", v);
                return true;
            }
        } else {
            // Non-negative integers get the full unsigned range; 18446744073709551616, one above
            // it, fails here and is described as a floating point number below.
            std::uint64_t v = 0;
            if (std::from_chars(first, last, v).ec == std::errc{}) {
                out = fmt::format("integer `{}`", v);
                return true;
            }
        }
    }
    // A fraction, an exponent or an integer too wide for 64 bits.
    double v = 0.0;
    const auto r = std::from_chars(first, last, v);
    if (r.ec == std::errc::result_out_of_range) {
        // Reports the number's first byte, because the cursor is already past its end.
        if (overflows(n.text)) return fail_at("number out of range", start);
        // from_chars leaves v unchanged when out of range, so the zero and its sign are set here:
        // "-1e-400" is described as -0.0.
        v = (n.text[0] == '-') ? -0.0 : 0.0;
    }
    out = fmt::format("floating point `{}`", float_text(v));
    return true;
}

// Pass first as true for the member right after the brace and false afterwards; it decides whether
// a comma is required. At the closing brace has becomes false and the brace is consumed. White
// space after the colon is left for the caller to skip.
bool JsonReader::next_key(bool first, bool& has, std::string& key, std::size_t& key_pos) {
    if (!skip_ws()) return fail("EOF while parsing an object");
    if (!first && peek() != '}') {
        if (peek() != ',') return fail("expected `,` or `}`");
        ++pos_;
        if (!skip_ws()) return fail("EOF while parsing an object");
        // Reached only after a comma, so "{}" is accepted while a brace straight after a comma is
        // refused.
        if (peek() == '}') return fail("trailing comma");
    }
    has = peek() != '}';
    if (!has) {
        ++pos_;
        return true;
    }
    if (peek() != '"') return fail("key must be a string");
    key_pos = pos_;
    if (!read_string(&key)) return false;
    if (!skip_ws()) return fail("EOF while parsing an object");
    if (peek() != ':') return fail("expected `:`");
    ++pos_;
    return true;
}

bool JsonReader::next_element(bool first, bool& has) {
    if (!skip_ws()) return fail("EOF while parsing a list");
    if (!first && peek() != ']') {
        if (peek() != ',') return fail("expected `,` or `]`");
        ++pos_;
        if (!skip_ws()) return fail("EOF while parsing a value");
        if (peek() == ']') return fail("trailing comma");
    }
    has = peek() != ']';
    // Consumes the closing bracket, so the cursor is already behind the array when has is false.
    if (!has) ++pos_;
    return true;
}

// Keeps the open containers in a vector instead of on the call stack, so nesting depth costs heap
// memory only. For "[1,{}]" the array is pushed, 1 is scanned, the object is pushed and closed at
// once, and then the array closes and the vector is empty.
bool JsonReader::skip_value() {
    struct Open {
        bool object;
        bool first;
    };
    std::vector<Open> open;
    std::string key;
    for (;;) {
        // The cursor is at a value.
        if (!skip_ws()) return fail("EOF while parsing a value");
        if (!expect_value_start()) return false;
        const char c = peek();
        if (c == '{' || c == '[') {
            ++pos_;
            open.push_back({c == '{', true});
        } else if (c == '"') {
            if (!read_string(nullptr)) return false;
        } else if (c == 'n') {
            if (!read_literal("null")) return false;
        } else if (c == 't') {
            if (!read_literal("true")) return false;
        } else if (c == 'f') {
            if (!read_literal("false")) return false;
        } else {
            Number n;
            if (!scan_number(n)) return false;
        }
        // Close finished containers until one has another member.
        bool has = false;
        // Also runs right after a container was opened, which is how an empty one closes. When one
        // closes, the loop asks its parent for the next member; it ends with the cursor before
        // another value or with nothing open.
        while (!open.empty() && !has) {
            Open& top = open.back();
            std::size_t key_pos = 0;
            const bool ok =
                top.object ? next_key(top.first, has, key, key_pos) : next_element(top.first, has);
            if (!ok) return false;
            // Must come before the pop, which would leave top dangling.
            top.first = false;
            if (!has) open.pop_back();
        }
        if (open.empty() && !has) return true;
    }
}

}  // namespace vornek::update
