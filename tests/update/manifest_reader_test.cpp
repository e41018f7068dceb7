/*
 * Feeds literal documents to parse_manifest and checks either the error or the fields of the
 * resulting Manifest. The tables of refused documents compare the message without its position,
 * which message_of cuts off; one separate test compares the full text with line and column. The
 * remaining tests cover accepted input: defaults for absent fields, object and array forms of the
 * same record, escapes, and deeply nested values under unknown keys.
 */
#include <gtest/gtest.h>

#include <string>

#include "update/manifest.hpp"

namespace vornek::update {
namespace {

std::string message_of(const Result<Manifest>& r) {
    if (r.ok()) return "<ok>";
    const std::string& text = r.error();
    return text.substr(0, text.rfind(" at line "));
}

// One row of a table. The message excludes the position where message_of is used and includes it
// in the line and column test.
struct Refused {
    const char* doc;
    const char* message;
};

// Schema rules: absent versus null, duplicates, positional forms, type errors.
TEST(ManifestReader, RefusesByTheSchemaRules) {
    // With several fields absent, the first in declaration order is named: a record with just
    // notes and sha256 reports version, not url. The array form needs its full length, so notes
    // may be absent from an object but not from an array. A comma before the closing bracket is
    // reported as such even when the array is also too short. Numbers are quoted as parsed: 1e5
    // becomes 100000.0 and 1e-400 underflows to 0.0. Null can stand for a whole installer, but not
    // for a string field or the announcements list.
    const Refused cases[] = {
        {R"({"installer": {}})", "missing field `version`"},
        {R"({"installer": {"notes": "n", "sha256": "s"}})", "missing field `version`"},
        {R"({"installer": {"version": "1", "url": "u"}})", "missing field `sha256`"},
        {R"({"firmware": {"esp": {}}})", "missing field `version`"},
        {R"({"firmware": {"esp_bootstrap": {"version": "1", "url": "u"}}})",
         "missing field `sha256`"},
        {R"({"announcements": [{"body": "b", "title": "t"}]})", "missing field `id`"},
        {R"({"announcements": [{"id": "1", "body": "b"}]})", "missing field `title`"},
        {R"({"installer": null, "installer": null})", "duplicate field `installer`"},
        {R"({"installer": {"version": "1", "version": "1"}})", "duplicate field `version`"},
        {R"({"announcements": [], "announcements": []})", "duplicate field `announcements`"},
        {R"({"installer": ["1.2"]})",
         "invalid length 1, expected struct InstallerRelease with 4 elements"},
        {R"({"installer": []})",
         "invalid length 0, expected struct InstallerRelease with 4 elements"},
        {R"({"firmware": [null, null, ["1", "u"]]})",
         "invalid length 2, expected struct BootstrapImage with 4 elements"},
        {R"({"firmware": {"esp": []}})",
         "invalid length 0, expected struct FwImage with 3 elements"},
        {R"({"announcements": [["i", "t"]]})",
         "invalid length 2, expected struct Announcement with 5 elements"},
        {R"({"installer": ["1", "u", "s", "n", "extra"]})", "trailing characters"},
        {R"({"firmware": {"esp": ["1", "u", "s", "x"]}})", "trailing characters"},
        {R"([null, null, [], null])", "trailing characters"},
        {R"({"installer": ["1", "u", "s", "n",]})", "trailing comma"},
        {R"({"installer": ["1", "u", "s",]})", "trailing comma"},
        {R"({"installer": null,})", "trailing comma"},
        {R"({"installer": {"version": 1.2}})",
         "invalid type: floating point `1.2`, expected a string"},
        {R"({"installer": {"version": 1e5}})",
         "invalid type: floating point `100000.0`, expected a string"},
        {R"({"installer": {"version": 1e-400}})",
         "invalid type: floating point `0.0`, expected a string"},
        {R"({"installer": {"version": 12}})", "invalid type: integer `12`, expected a string"},
        {R"({"installer": {"version": -3}})", "invalid type: integer `-3`, expected a string"},
        {R"({"installer": {"version": true}})", "invalid type: boolean `true`, expected a string"},
        {R"({"installer": {"version": ["1"]}})", "invalid type: sequence, expected a string"},
        {R"({"installer": {"version": {}}})", "invalid type: map, expected a string"},
        {R"({"installer": {"version": "1", "url": "u", "sha256": "s", "notes": null}})",
         "invalid type: null, expected a string"},
        {R"({"firmware": {"notes": null}})", "invalid type: null, expected a string"},
        {R"({"announcements": null})", "invalid type: null, expected a sequence"},
        {R"({"announcements": {}})", "invalid type: map, expected a sequence"},
        {R"({"announcements": [null]})", "invalid type: null, expected struct Announcement"},
        {R"({"installer": "1.2"})",
         "invalid type: string \"1.2\", expected struct InstallerRelease"},
        {R"({"firmware": 5})", "invalid type: integer `5`, expected struct Firmware"},
        {R"({"firmware": {"esp": false}})",
         "invalid type: boolean `false`, expected struct FwImage"},
        {R"({"firmware": {"esp_bootstrap": "x"}})",
         "invalid type: string \"x\", expected struct BootstrapImage"},
        {R"("text")", "invalid type: string \"text\", expected struct Manifest"},
        {"null", "invalid type: null, expected struct Manifest"},
        {"{} x", "trailing characters"},
        {"{}{}", "trailing characters"},
    };
    for (const Refused& c : cases) {
        // Streaming the document identifies the failing row, since many rows share a message.
        EXPECT_EQ(message_of(parse_manifest(c.doc)), c.message) << c.doc;
    }
}

// JSON syntax, both in the records and in skipped values of unknown keys.
TEST(ManifestReader, RefusesBadSyntax) {
    const Refused cases[] = {
        {"", "EOF while parsing a value"},
        {" \n\t\r ", "EOF while parsing a value"},
        {"\xEF\xBB\xBF{}", "expected value"},
        {"{", "EOF while parsing an object"},
        {R"({"a")", "EOF while parsing an object"},
        {R"({"a":)", "EOF while parsing a value"},
        {R"({"a": 1)", "EOF while parsing an object"},
        {"[", "EOF while parsing a list"},
        {R"({"a": [1)", "EOF while parsing a list"},
        {R"({"a": "x)", "EOF while parsing a string"},
        {R"({"installer": {"version": "x\)", "EOF while parsing a string"},
        {R"({"a" 1})", "expected `:`"},
        {R"({"a": [null null]})", "expected `,` or `]`"},
        {R"([null null])", "expected `,` or `]`"},
        {R"({"a": 1 "b": 2})", "expected `,` or `}`"},
        {R"({"installer": null "firmware": null})", "expected `,` or `}`"},
        {R"({"a": nul})", "expected ident"},
        {R"({"installer": nulL})", "expected ident"},
        {R"({"a": tru})", "expected ident"},
        {R"({"a": nu)", "EOF while parsing a value"},
        {R"({"a": x})", "expected value"},
        {"{\"a\": \xEF\xBF\xBD}", "expected value"},
        {R"({"a": -})", "invalid number"},
        {R"({"a": 01})", "invalid number"},
        {R"({"a": 1.})", "invalid number"},
        {R"({"a": 1e+})", "invalid number"},
        {R"({"installer": {"version": 1e400}})", "number out of range"},
        {R"({"installer": {"version": -1.5e999}})", "number out of range"},
        {R"({"a": "\q"})", "invalid escape"},
        {R"({"installer": {"version": "\u12G4"}})", "invalid escape"},
        {R"({"a": "\u12"})", "unexpected end of hex escape"},
        {R"({"a": "\uDC00"})", "invalid unicode code point"},
        {R"({"a": "\uD800"})", "lone leading surrogate in hex escape"},
        {R"({"a": "\uD800\u0041"})", "lone leading surrogate in hex escape"},
        {"{\"a\": \"x\x01y\"}", "control character (\\u0000-\\u001F) found while parsing a string"},
        {"{\"installer\": {\"version\": \"1\n\"}}",
         "control character (\\u0000-\\u001F) found while parsing a string"},
        {R"({1: 2})", "key must be a string"},
        {R"({"a": {"b": 1,}})", "trailing comma"},
        {R"({"a": [1,]})", "trailing comma"},
        {R"({"a": 1,})", "trailing comma"},
    };
    // The loop goes on after a mismatch, so one run lists every row that differs.
    for (const Refused& c : cases) {
        EXPECT_EQ(message_of(parse_manifest(c.doc)), c.message) << c.doc;
    }
}

TEST(ManifestReader, ReportsLineAndColumnOfTheFault) {
    const Refused cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{}\nx", "trailing characters at line 2 column 1"},
        {R"({"installer": null, "installer": null})",
         "duplicate field `installer` at line 1 column 21"},
        {"{\n  \"installer\": {\"version\": \"1\"}\n}", "missing field `url` at line 2 column 31"},
        {"{\n\"a\": 1\n", "EOF while parsing an object at line 3 column 0"},
    };
    for (const Refused& c : cases) {
        const Result<Manifest> r = parse_manifest(c.doc);
        // Fatal, because error() is read right after it and an accepted document has none to
        // compare.
        ASSERT_FALSE(r.ok()) << c.doc;
        EXPECT_EQ(r.error(), c.message);
    }
}

TEST(ManifestReader, EmptyDocumentsAndAbsentKeysGiveDefaults) {
    // Keys are case-sensitive, so "Installer" counts as unknown and its contents are skipped.
    // Unknown keys may also repeat; the duplicate rule covers known fields. Unlike an installer
    // array, the outer array may be short: "[]" and "[null, null]" leave the rest at their
    // defaults.
    for (const char* doc : {"{}", "[]", " \r\n{ }\n\t", R"({"installer": null})",
                            R"({"firmware": null, "announcements": []})", R"([null, null])",
                            R"({"Installer": {"x": 1}, "x": 1, "x": [2, {"y": null}]})"}) {
        const Result<Manifest> r = parse_manifest(doc);
        // Stops before the record is read, as a refused document has no Manifest behind the arrow.
        ASSERT_TRUE(r.ok()) << doc << ": " << r.error();
        EXPECT_FALSE(r->installer.has_value()) << doc;
        EXPECT_FALSE(r->firmware.has_value()) << doc;
        EXPECT_TRUE(r->announcements.empty()) << doc;
    }

    // Each record holds just what the reader insists on. For esp that is the version alone, while
    // installer and esp_bootstrap also need url and sha256.
    const Result<Manifest> r = parse_manifest(
        R"({"installer": {"version": "1.2", "url": "u", "sha256": "s"},
            "firmware": {"esp": {"version": "1.0.9"},
                         "esp_bootstrap": {"version": "1", "url": "b", "sha256": "h"}},
            "announcements": [{"id": "a", "title": "t", "body": "b"}]})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->installer->notes, "");
    EXPECT_EQ(r->firmware->esp->url, "");
    EXPECT_EQ(r->firmware->esp->sha256_cipher, "");
    // An absent image stays an empty optional, unlike absent text, which becomes an empty string.
    EXPECT_FALSE(r->firmware->stm32_field.has_value());
    // The one default here that is not empty: without min_esp the record reads as if it said
    // 1.0.8.
    EXPECT_EQ(r->firmware->esp_bootstrap->min_esp, "1.0.8");
    EXPECT_EQ(r->firmware->notes, "");
    // at() throws on an empty list, where operator[] would be undefined behaviour.
    EXPECT_EQ(r->announcements.at(0).severity, "");
    EXPECT_EQ(r->announcements.at(0).date, "");
}

// Holds the values that each spelling of the example must produce. A fatal assertion leaves just
// this helper, so the caller's loop continues with its next document.
void expect_example(const Manifest& m) {
    // Both optionals are dereferenced below, so a missing one has to end the helper here.
    ASSERT_TRUE(m.installer && m.firmware);
    EXPECT_EQ(m.installer->version, "1.1.6");
    EXPECT_EQ(m.installer->url, "https://h/setup.exe");
    EXPECT_EQ(m.installer->sha256, "aa");
    EXPECT_EQ(m.installer->notes, "Fixes.");
    // Guards the three nested optionals in the same way before their fields are read.
    ASSERT_TRUE(m.firmware->esp && m.firmware->stm32_field && m.firmware->esp_bootstrap);
    EXPECT_EQ(m.firmware->esp->version, "1.0.9");
    EXPECT_EQ(m.firmware->esp->url, "https://h/esp.bin");
    EXPECT_EQ(m.firmware->esp->sha256_cipher, "bb");
    EXPECT_EQ(m.firmware->stm32_field->url, "https://h/stm.bin");
    EXPECT_EQ(m.firmware->esp_bootstrap->sha256, "dd");
    EXPECT_EQ(m.firmware->esp_bootstrap->min_esp, "1.0.7");
    EXPECT_EQ(m.firmware->notes, "FW");
    ASSERT_EQ(m.announcements.size(), 1u);
    EXPECT_EQ(m.announcements[0].id, "maintenance-1");
    EXPECT_EQ(m.announcements[0].title, "Planned maintenance");
    EXPECT_EQ(m.announcements[0].body, "Text.");
    EXPECT_EQ(m.announcements[0].severity, "warn");
    EXPECT_EQ(m.announcements[0].date, "1 March");
}

TEST(ManifestReader, ObjectArrayAndMixedFormsReadAlike) {
    // The same data in three spellings. The first uses objects with keys out of order, which must
    // not matter. The second uses arrays throughout, where position decides: installer, firmware,
    // announcements on the outside, and version, url, hash, then the last field within a release.
    // The third mixes both forms among neighbouring records, so the form has to be chosen anew for
    // each value. Changing an expected value means changing all three documents.
    const char* docs[] = {
        R"({"announcements": [{"id": "maintenance-1", "title": "Planned maintenance",
              "body": "Text.", "severity": "warn", "date": "1 March"}],
            "installer": {"notes": "Fixes.", "version": "1.1.6", "url": "https://h/setup.exe",
                          "sha256": "aa"},
            "firmware": {"esp": {"version": "1.0.9", "url": "https://h/esp.bin",
                                 "sha256_cipher": "bb"},
                         "stm32_field": {"version": "1.0.9", "url": "https://h/stm.bin",
                                         "sha256_cipher": "cc"},
                         "esp_bootstrap": {"version": "1.0.9", "url": "https://h/boot.bin",
                                           "sha256": "dd", "min_esp": "1.0.7"},
                         "notes": "FW"}})",
        R"([["1.1.6", "https://h/setup.exe", "aa", "Fixes."],
            [["1.0.9", "https://h/esp.bin", "bb"], ["1.0.9", "https://h/stm.bin", "cc"],
             ["1.0.9", "https://h/boot.bin", "dd", "1.0.7"], "FW"],
            [["maintenance-1", "Planned maintenance", "Text.", "warn", "1 March"]]])",
        R"({"installer": ["1.1.6", "https://h/setup.exe", "aa", "Fixes."],
            "firmware": [{"version": "1.0.9", "url": "https://h/esp.bin", "sha256_cipher": "bb"},
                         ["1.0.9", "https://h/stm.bin", "cc"],
                         {"version": "1.0.9", "url": "https://h/boot.bin", "sha256": "dd",
                          "min_esp": "1.0.7"}, "FW"],
            "announcements": [{"id": "maintenance-1", "title": "Planned maintenance",
                               "body": "Text.", "severity": "warn", "date": "1 March"}]})",
    };
    for (const char* doc : docs) {
        const Result<Manifest> r = parse_manifest(doc);
        ASSERT_TRUE(r.ok()) << r.error();
        expect_example(*r);
    }
}

TEST(ManifestReader, DecodesEscapesAndReplacesInvalidUtf8) {
    // The doubled backslashes leave JSON escapes for the reader to decode, while \xFF puts a raw
    // invalid byte into the document. The "!" may follow it directly because it is not a hex
    // digit.
    const Result<Manifest> r = parse_manifest(
        "{\"firmware\": {\"notes\": \"\\u00e9\\ud83d\\ude00\\n\\\"\\\\\\/\\t\xFF!\"}}");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->firmware->notes, "\xC3\xA9\xF0\x9F\x98\x80\n\"\\/\t\xEF\xBF\xBD!");
}

TEST(ManifestReader, SkipsDeepNestingUnderUnknownKeys) {
    // Deep enough that a nesting limit of a few hundred or thousand levels would turn these
    // documents into errors.
    const std::size_t depth = 10000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    // The known key after the nested value checks that skipping stops at the matching bracket and
    // normal reading resumes.
    const Result<Manifest> ok = parse_manifest("{\"x\": " + deep + ", \"firmware\": null}");
    EXPECT_TRUE(ok.ok()) << ok.error();

    std::string objects;
    // Builds {"k":{"k":...1...}} with 10000 levels, so skipped objects are covered as well as
    // arrays.
    for (std::size_t i = 0; i < depth; ++i) objects += "{\"k\":";
    objects += "1" + std::string(depth, '}');
    EXPECT_TRUE(parse_manifest("{\"x\": " + objects + "}").ok());

    // The input ends inside the innermost array, so the error concerns a list and not the
    // enclosing object.
    EXPECT_EQ(message_of(parse_manifest("{\"x\": " + std::string(depth, '['))),
              "EOF while parsing a list");
}

}  // namespace
}  // namespace vornek::update
