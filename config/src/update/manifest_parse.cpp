// The manifest's records on top of the JSON reader: object or positional array form,
// defaults for absent keys, null only where a record is optional.

#include <fmt/format.h>

#include <span>

#include "update/json_reader.hpp"
#include "update/manifest.hpp"

namespace vornek::update {
namespace {

// Drives both forms of a record. The order of keys is also the element order of the array form and
// the index given to read_field, so a key table, its mask and the matching read_field must change
// together.
struct RecordInfo {
    std::string_view expected;  // the type error's expectation, "struct Name"
    std::span<const std::string_view> keys;
    unsigned required;  // bit i set: keys[i] has no default
};

constexpr std::string_view kManifestKeys[] = {"installer", "firmware", "announcements"};
constexpr std::string_view kInstallerKeys[] = {"version", "url", "sha256", "notes"};
constexpr std::string_view kFirmwareKeys[] = {"esp", "stm32_field", "esp_bootstrap", "notes"};
constexpr std::string_view kFwImageKeys[] = {"version", "url", "sha256_cipher"};
constexpr std::string_view kBootstrapKeys[] = {"version", "url", "sha256", "min_esp"};
constexpr std::string_view kAnnouncementKeys[] = {"id", "title", "body", "severity", "date"};

constexpr RecordInfo kManifestInfo{"struct Manifest", kManifestKeys, 0b000};
// Masks read from the right: 0b0111 requires version, url and sha256, while notes may be absent
// and then stays empty.
constexpr RecordInfo kInstallerInfo{"struct InstallerRelease", kInstallerKeys, 0b0111};
constexpr RecordInfo kFirmwareInfo{"struct Firmware", kFirmwareKeys, 0b0000};
constexpr RecordInfo kFwImageInfo{"struct FwImage", kFwImageKeys, 0b001};
constexpr RecordInfo kBootstrapInfo{"struct BootstrapImage", kBootstrapKeys, 0b0111};
constexpr RecordInfo kAnnouncementInfo{"struct Announcement", kAnnouncementKeys, 0b00111};

// Each record reads the value of its field i at the cursor.
bool read_field(JsonReader& r, Manifest& v, std::size_t i);
// read_record and read_field call each other for nested records, so the overloads are declared
// before the templates that use them.
bool read_field(JsonReader& r, InstallerRelease& v, std::size_t i);
bool read_field(JsonReader& r, Firmware& v, std::size_t i);
bool read_field(JsonReader& r, FwImage& v, std::size_t i);
bool read_field(JsonReader& r, BootstrapImage& v, std::size_t i);
bool read_field(JsonReader& r, Announcement& v, std::size_t i);

bool type_error(JsonReader& r, std::string_view expected) {
    // Taken before describe_value reads on, so the error points at the start of the value. Callers
    // have already skipped the blanks before it.
    const std::size_t at = r.pos();
    std::string found;
    if (!r.describe_value(found)) return false;
    return r.fail_at(fmt::format("invalid type: {}, expected {}", found, expected), at);
}

// bits must not be 0, since only a set bit ends the loop. For example 0b0100 gives 2.
std::size_t first_bit(unsigned bits) {
    std::size_t i = 0;
    while ((bits & (1u << i)) == 0) ++i;
    return i;
}

// Reads the object form with the cursor on its opening brace. Keys may come in any order; unknown
// ones are skipped, even when repeated, while a repeated known key is an error. On failure out may
// be partly filled.
template <class T>
bool read_object(JsonReader& r, const RecordInfo& info, T& out) {
    r.advance();
    unsigned seen = 0;
    bool first = true, has = false;
    std::string key;
    std::size_t key_pos = 0;
    for (;;) {
        if (!r.next_key(first, has, key, key_pos)) return false;
        first = false;
        if (!has) break;
        std::size_t i = 0;
        while (i < info.keys.size() && info.keys[i] != key) ++i;
        if (i == info.keys.size()) {
            if (!r.skip_value()) return false;
            continue;
        }
        // A null first value counts as met too.
        if ((seen & (1u << i)) != 0)
            return r.fail_at(fmt::format("duplicate field `{}`", key), key_pos);
        seen |= 1u << i;
        if (!read_field(r, out, i)) return false;
    }
    // An installer with only version and sha256 has seen = 0b0101, so missing = 0b0111 & ~0b0101 =
    // 0b0010 and the error names keys[1], "url". With several missing, the first in table order is
    // named.
    const unsigned missing = info.required & ~seen;
    if (missing != 0)
        return r.fail_at(fmt::format("missing field `{}`", info.keys[first_bit(missing)]),
                         r.pos() - 1);
    return true;
}

// Reads the array form, where position alone selects the field. Elements may be left out only at
// the end, and only if no required field is among them.
template <class T>
bool read_array(JsonReader& r, const RecordInfo& info, T& out) {
    r.advance();
    const std::size_t n = info.keys.size();
    bool has = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (!r.next_element(i == 0, has)) return false;
        if (!has) {
            // For an installer, three elements leave 0b0111 >> 3 = 0 and are enough; two leave 1
            // and fail with "invalid length 2". An empty array is accepted for a record without
            // required fields.
            if ((info.required >> i) == 0) return true;
            return r.fail_at(
                fmt::format("invalid length {}, expected {} with {} elements", i, info.expected, n),
                r.pos() - 1);
        }
        if (!read_field(r, out, i)) return false;
    }
    // All fields are read, so the array has to close here; one more element is an error, unlike an
    // unknown key in the object form.
    if (!r.next_element(false, has)) return false;
    if (has) return r.fail("trailing characters");
    return true;
}

template <class T>
bool read_record(JsonReader& r, const RecordInfo& info, T& out) {
    if (!r.skip_ws()) return r.fail("EOF while parsing a value");
    if (r.peek() == '{') return read_object(r, info, out);
    if (r.peek() == '[') return read_array(r, info, out);
    return type_error(r, info.expected);
}

// Accepts null as well as a record. An absent key never gets here and leaves the optional empty,
// the same result as null.
template <class T>
bool read_optional(JsonReader& r, const RecordInfo& info, std::optional<T>& out) {
    if (!r.skip_ws()) return r.fail("EOF while parsing a value");
    if (r.peek() == 'n') {
        out.reset();
        return r.read_literal("null");
    }
    // Filled with the defaults first, so min_esp keeps its default unless the document gives one.
    // If reading then fails, the half-read record stays in out, and parse_manifest discards the
    // whole manifest.
    out.emplace();
    return read_record(r, info, *out);
}

// null is a type error here, so a text field that has a default may be left out but not set to
// null.
bool read_text(JsonReader& r, std::string& out) {
    if (!r.skip_ws()) return r.fail("EOF while parsing a value");
    if (r.peek() == '"') return r.read_string(&out);
    return type_error(r, "a string");
}

// Needs an array: null or an object is a type error, though the key itself may be absent.
bool read_announcements(JsonReader& r, std::vector<Announcement>& out) {
    if (!r.skip_ws()) return r.fail("EOF while parsing a value");
    if (r.peek() != '[') return type_error(r, "a sequence");
    r.advance();
    out.clear();
    bool first = true, has = false;
    for (;;) {
        if (!r.next_element(first, has)) return false;
        first = false;
        if (!has) return true;
        // The element is added first and read in place; a failure leaves it half-filled at the end
        // of out.
        out.emplace_back();
        if (!read_record(r, kAnnouncementInfo, out.back())) return false;
    }
}

// The cases follow kManifestKeys. Both callers keep i below the number of keys, so default stands
// for index 2 alone.
bool read_field(JsonReader& r, Manifest& v, std::size_t i) {
    switch (i) {
        case 0:
            return read_optional(r, kInstallerInfo, v.installer);
        case 1:
            return read_optional(r, kFirmwareInfo, v.firmware);
        default:
            return read_announcements(r, v.announcements);
    }
}

bool read_field(JsonReader& r, InstallerRelease& v, std::size_t i) {
    // Must match kInstallerKeys in order and length, because i is used without a check. The tables
    // in the overloads below depend on their key lists in the same way.
    std::string* const fields[] = {&v.version, &v.url, &v.sha256, &v.notes};
    return read_text(r, *fields[i]);
}

bool read_field(JsonReader& r, Firmware& v, std::size_t i) {
    switch (i) {
        case 0:
            return read_optional(r, kFwImageInfo, v.esp);
        case 1:
            return read_optional(r, kFwImageInfo, v.stm32_field);
        case 2:
            return read_optional(r, kBootstrapInfo, v.esp_bootstrap);
        default:
            return read_text(r, v.notes);
    }
}

bool read_field(JsonReader& r, FwImage& v, std::size_t i) {
    std::string* const fields[] = {&v.version, &v.url, &v.sha256_cipher};
    return read_text(r, *fields[i]);
}

bool read_field(JsonReader& r, BootstrapImage& v, std::size_t i) {
    std::string* const fields[] = {&v.version, &v.url, &v.sha256, &v.min_esp};
    return read_text(r, *fields[i]);
}

bool read_field(JsonReader& r, Announcement& v, std::size_t i) {
    std::string* const fields[] = {&v.id, &v.title, &v.body, &v.severity, &v.date};
    return read_text(r, *fields[i]);
}

// Line from 1; column counts the bytes of that line up to and including the offending
// one (at the end of the text, up to the last byte).
std::string position_text(std::string_view text, const std::string& message, std::size_t at) {
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < at && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    const std::size_t end = at < text.size() ? at + 1 : text.size();
    return fmt::format("{} at line {} column {}", message, line, end - line_start);
}

}  // namespace

std::string default_min_esp() {
    return "1.0.8";
}

// The readers above only return false and leave message and offset in the JsonReader; the line and
// column are worked out here, once, on failure.
Result<Manifest> parse_manifest(std::string_view text) {
    JsonReader r(text);
    Manifest m;
    bool ok = read_record(r, kManifestInfo, m);
    // Only blanks may follow the top-level record. Testing ok first keeps an earlier fault from
    // being replaced.
    if (ok && r.skip_ws()) ok = r.fail("trailing characters");
    if (!ok) return fail(position_text(text, r.fault_message(), r.fault_offset()));
    return m;
}

}  // namespace vornek::update
