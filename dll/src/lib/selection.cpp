/*
 * Decides from text alone which link to open. select_link cleans the host's name with name_target,
 * falls back to first_target when that yields nothing, and hands the result to choose_link. There
 * the product-name rule may replace the text, after which it is tried as USB, as a TCP address and
 * as a serial port, in that order. Text that fits none of them becomes a refusal with a message
 * instead of falling back to USB.
 */
#include "lib/selection.hpp"

#include <filesystem>
#include <vector>

#include "common/text.hpp"
#include "tcp/link_target.hpp"

namespace vornek::lib {
namespace {

// Plain range tests do not depend on the locale and accept a negative char, which the <cctype>
// functions do not.
bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// Length of the white-space character at s[i] (valid UTF-8), or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
    // Reading past the end gives 0, which matches no later byte, so a sequence cut off at the end
    // needs no separate check. The cast matters where char is signed: 0xC2 would otherwise compare
    // as a negative number.
    const auto b = [&](std::size_t k) {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
    };
    const unsigned c = b(0);
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
    if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && b(1) == 0x80) {
        const unsigned d = b(2);  // U+2000..U+200A, U+2028, U+2029, U+202F
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
    }
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    return 0;
}

// The words are views into s and must not outlive it. For "a  b" the second blank finds i equal to
// start, so no empty word is added.
std::vector<std::string_view> split_words(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0, start = 0;
    while (i < s.size()) {
        const std::size_t n = space_at(s, i);
        if (n == 0) {
            // Stepping a single byte is fine inside a multi-byte character, because UTF-8
            // continuation bytes match none of the first bytes space_at looks for.
            ++i;
            continue;
        }
        if (i > start) words.push_back(s.substr(start, i - start));
        i += n;
        start = i;
    }
    if (s.size() > start) words.push_back(s.substr(start));
    return words;
}

// Trims the ends only: "(VORNEK)" becomes "VORNEK", while "VORNEK-WIFI" stays one word. A word of
// pure punctuation ends up empty.
std::string_view strip_non_alnum(std::string_view w) {
    while (!w.empty() && !is_ascii_alnum(w.front())) w.remove_prefix(1);
    while (!w.empty() && !is_ascii_alnum(w.back())) w.remove_suffix(1);
    return w;
}

bool looks_like_host_name(std::string_view t) {
    std::string_view host = t;
    if (const auto colon = t.find(':'); colon != std::string_view::npos) {
        const std::string_view port = t.substr(colon + 1);
        if (port.empty()) return false;
        for (char c : port)
            if (!is_ascii_digit(c)) return false;
        host = t.substr(0, colon);
    }
    bool letter = false;
    for (char c : host) {
        if (is_ascii_alpha(c))
            letter = true;
        else if (!is_ascii_digit(c) && c != '-' && c != '.' && c != '_')
            return false;
    }
    return letter;
}

// Treats blank text like a missing value, so that an empty setting does not hide the next source.
std::optional<std::string> non_blank(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    const std::string_view t = trim(*v);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

}  // namespace

std::optional<std::string> name_target(const char* name) {
    if (name == nullptr) return std::nullopt;
    const std::string_view text(name);
    // Invalid UTF-8 counts as no name, which sends select_link to the other sources.
    if (!is_valid_utf8(text)) return std::nullopt;
    return non_blank(std::string(text));
}

// Matches whole pieces between '-', '.' and '_': "Link_USB.dll" is lowered and cut to "link_usb",
// whose second piece gives "usb". "mywifi.dll" gives nothing.
std::optional<std::string> file_name_word(std::string_view path) {
    // A path built from char8_t is read as UTF-8; from plain char, Windows would use the active
    // code page.
    const std::u8string u8(path.begin(), path.end());
    const std::filesystem::path p(u8);
    const std::u8string file = p.filename().u8string();
    std::string name = ascii_lower(utf8_lossy(std::string(file.begin(), file.end())));
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".dll") == 0)
        name.resize(name.size() - 4);
    bool usb = false;
    std::size_t start = 0;
    // Running i up to size() itself closes the last piece, which has no separator after it. "wifi"
    // returns at once while "usb" is only remembered, so "wifi" wins in either order.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '-' && name[i] != '.' && name[i] != '_') continue;
        const std::string_view piece = std::string_view(name).substr(start, i - start);
        if (piece == "wifi") return "wifi";
        if (piece == "usb") usb = true;
        start = i + 1;
    }
    if (usb) return "usb";
    return std::nullopt;
}

std::optional<std::string> config_device_value(std::string_view file_text) {
    if (!is_valid_utf8(file_text)) return std::nullopt;
    // Editors on Windows often start a UTF-8 file with a byte-order mark; it is not part
    // of the first line.
    if (file_text.substr(0, 3) == "\xEF\xBB\xBF") file_text.remove_prefix(3);
    constexpr std::string_view key = "device";
    while (!file_text.empty()) {
        // The text is advanced past this line before the line is examined, so each continue below
        // still makes progress. Without a newline, substr takes the rest.
        const auto nl = file_text.find('\n');
        std::string_view line = file_text.substr(0, nl);
        file_text = nl == std::string_view::npos ? std::string_view{} : file_text.substr(nl + 1);
        line = trim(line);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.substr(0, key.size()) != key) continue;
        const std::string_view rest = trim(line.substr(key.size()));
        // Requiring '=' right after the key and blanks rejects longer keys: "devices = x" leaves
        // "s = x" and is skipped. The key is case-sensitive.
        if (rest.empty() || rest.front() != '=') continue;
        const std::string_view value = trim(rest.substr(1));
        // An empty value does not end the search; a later device line can still supply one.
        if (!value.empty()) return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::string> first_target(const TargetSources& sources) {
    for (const auto* source : {&sources.env, &sources.file_word, &sources.config_value})
        if (auto t = non_blank(*source)) return t;
    return std::nullopt;
}

std::string apply_product_name_rule(std::string_view target) {
    // Flags are gathered over all words, so word order does not matter: "WiFi Vornek" gives
    // "wifi". Other words are dropped, so "Vornek COM5" gives "usb".
    bool product = false, wifi = false;
    for (const std::string_view word : split_words(target)) {
        const std::string w = ascii_upper(strip_non_alnum(word));
        if (w == "VORNEK") product = true;
        if (w == "WIFI") wifi = true;
    }
    if (!product) return std::string(target);
    return wifi ? "wifi" : "usb";
}

LinkChoice choose_link(const std::optional<std::string>& target) {
    LinkChoice choice;
    if (!target) return choice;
    const std::string t = apply_product_name_rule(*target);
    const std::string lower = ascii_lower(t);
    // Both words keep the default kind, Usb. The comparison expects trimmed text, which
    // name_target and first_target deliver.
    if (lower == "usb" || lower == "auto") return choice;
    // COM names are refused by parse_tcp_target and so reach the serial branch.
    if (auto addr = parse_tcp_target(t)) {
        choice.kind = LinkChoice::Kind::Tcp;
        choice.address = *addr;
    } else if (is_com_port_name(t)) {
        choice.kind = LinkChoice::Kind::Serial;
        choice.port_name = t;
    } else {
        choice.kind = LinkChoice::Kind::Refused;
        choice.refusal =
            looks_like_host_name(t)
                ? t + ": hostnames are not resolved; use an IP address[:port], COMn or wifi"
                : t + " is not a COM port, an IP address[:port] or wifi";
    }
    return choice;
}

LinkChoice select_link(const char* name, const std::function<TargetSources()>& sources) {
    auto target = name_target(name);
    // Only an unusable name leads to the other sources; a usable name that choose_link refuses
    // stays refused.
    if (!target) target = first_target(sources());
    return choose_link(target);
}

}  // namespace vornek::lib
