/*
 * Turns window settings into text and back, and loads and saves them through the host's storage.
 * The readers share one cursor, at, which moves forward past what has been consumed; a failure at
 * any point rejects the whole value. quote_setting writes only what read_string_at accepts, so a
 * stored string comes back unchanged. App::load_settings and App::save use the same three keys,
 * and a list or string that cannot be read leaves its member as it was.
 */
#include "main/settings.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "main/app.hpp"

namespace vornek::app {
namespace {

constexpr std::string_view kThemeKey = "theme";
constexpr std::string_view kSeenKey = "seen_announcements";
constexpr std::string_view kDismissedKey = "dismissed_update";

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void skip_blanks(std::string_view text, std::size_t& at) {
    while (at < text.size() && is_blank(text[at])) ++at;
}

std::optional<unsigned> hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

// Covers code points up to 0xFFFF, which is as far as four hex digits reach. For example, 0xE9
// takes the two-byte branch and becomes 0xC3 0xA9.
void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// \uXXXX outside the surrogate range; `at` stands after the "u".
bool read_unicode_escape(std::string_view text, std::size_t& at, std::string& out) {
    // The cursor is never past the end here, so the subtraction cannot wrap.
    if (text.size() - at < 4) return false;
    unsigned cp = 0;
    for (int i = 0; i < 4; ++i) {
        const auto d = hex_digit(text[at++]);
        if (!d) return false;
        cp = cp * 16 + *d;
    }
    // Surrogate halves have no UTF-8 form of their own and pairs are not joined, so text with one
    // is rejected.
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    append_utf8(out, cp);
    return true;
}

bool read_escape(std::string_view text, std::size_t& at, std::string& out) {
    if (at >= text.size()) return false;
    const char c = text[at++];
    switch (c) {
        case '"':
            out += '"';
            return true;
        case '\\':
            out += '\\';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            return read_unicode_escape(text, at, out);
        default:
            // Escapes such as \/ and \b, which JSON allows, are refused too.
            return false;
    }
}

// A quoted string starting at `at`; `at` ends after the closing quote.
std::optional<std::string> read_string_at(std::string_view text, std::size_t& at) {
    if (at >= text.size() || text[at] != '"') return std::nullopt;
    ++at;
    std::string out;
    while (at < text.size()) {
        const char c = text[at++];
        if (c == '"') return out;
        // A raw control character is refused; quote_setting writes these as escapes. Bytes from
        // 0x80 up pass through, which keeps UTF-8 text intact.
        if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
        if (c != '\\') {
            out += c;
        } else if (!read_escape(text, at, out)) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string_view theme_word(ThemeChoice choice) {
    switch (choice) {
        case ThemeChoice::Dark:
            return "Dark";
        case ThemeChoice::Light:
            return "Light";
        case ThemeChoice::System:
            return "System";
    }
    // Reached only by a value outside the enumeration.
    return "Dark";
}

std::optional<ThemeChoice> parse_theme_word(std::string_view text) {
    std::size_t at = 0;
    skip_blanks(text, at);
    text.remove_prefix(at);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    // The words come from theme_word, so reading and writing cannot drift apart. The match is
    // case-sensitive.
    for (auto c : {ThemeChoice::Dark, ThemeChoice::Light, ThemeChoice::System}) {
        if (text == theme_word(c)) return c;
    }
    return std::nullopt;
}

std::string quote_setting(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            out += fmt::format("\\u{:04X}", unsigned{u});
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::optional<std::string> read_quoted_setting(std::string_view text) {
    std::size_t at = 0;
    skip_blanks(text, at);
    auto value = read_string_at(text, at);
    skip_blanks(text, at);
    if (!value || at != text.size()) return std::nullopt;
    return value;
}

std::string write_string_list(const std::set<std::string>& items) {
    std::string out = "[";
    for (const auto& item : items) {
        // A length above 1 means an item already follows the bracket, so commas go between items
        // only.
        if (out.size() > 1) out += ',';
        out += quote_setting(item);
    }
    out += ']';
    return out;
}

std::optional<std::set<std::string>> read_string_list(std::string_view text) {
    std::size_t at = 0;
    skip_blanks(text, at);
    if (at >= text.size() || text[at] != '[') return std::nullopt;
    ++at;
    skip_blanks(text, at);
    std::set<std::string> items;
    // The empty list needs its own branch, because the loop expects an item first. For the same
    // reason a trailing comma, as in ["a",], is rejected.
    if (at < text.size() && text[at] == ']') {
        ++at;
    } else {
        for (;;) {
            auto item = read_string_at(text, at);
            if (!item) return std::nullopt;
            // Duplicates collapse in the set, and the order of the text is lost.
            items.insert(std::move(*item));
            skip_blanks(text, at);
            if (at >= text.size()) return std::nullopt;
            const char c = text[at++];
            if (c == ']') break;
            if (c != ',') return std::nullopt;
            skip_blanks(text, at);
        }
    }
    skip_blanks(text, at);
    if (at != text.size()) return std::nullopt;
    return items;
}

void App::load_settings() {
    UiHost& host = *gui_context;
    std::optional<ThemeChoice> stored;
    if (host.has_storage()) {
        // An unknown word leaves stored empty, and the fallback below is then Dark.
        if (auto t = host.get_setting(kThemeKey)) stored = parse_theme_word(*t);
    }
    // A Dark or Light preference the toolkit restored itself stays.
    if (host.theme() == ThemeChoice::System) host.set_theme(stored.value_or(ThemeChoice::Dark));
    // The theme is set even without storage; the remaining values need it.
    if (!host.has_storage()) return;
    if (auto t = host.get_setting(kSeenKey)) {
        if (auto set = read_string_list(*t)) seen_announcements = std::move(*set);
    }
    if (auto t = host.get_setting(kDismissedKey)) {
        if (auto s = read_quoted_setting(*t)) dismissed_update = std::move(*s);
    }
}

void App::save() {
    UiHost& host = *gui_context;
    if (!host.has_storage()) return;
    host.set_setting(kSeenKey, write_string_list(seen_announcements));
    host.set_setting(kDismissedKey, quote_setting(dismissed_update));
    // The theme is read back from the host, so a change made there is saved as well.
    host.set_setting(kThemeKey, std::string(theme_word(host.theme())));
}

}  // namespace vornek::app
