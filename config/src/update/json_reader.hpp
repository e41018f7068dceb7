#pragma once
// A small pull reader for JSON text: white space, strings, literals, numbers, container
// iteration and skipping of whole values. Every method that can fail returns false and
// leaves the first fault (message and byte offset) in the reader.

#include <cstddef>
#include <string>
#include <string_view>

namespace vornek::update {

class JsonReader {
  public:
    explicit JsonReader(std::string_view text) : s_(text) {}

    // Skips space, tab, CR and LF; false when the text ends there.
    bool skip_ws();
    char peek() const { return s_[pos_]; }  // only after skip_ws() gave true
    std::size_t pos() const { return pos_; }
    void advance() { ++pos_; }  // past the byte peek() showed

    // At '"': reads the string with its escapes decoded; out may be null to skip it.
    bool read_string(std::string* out);
    // At the first letter: reads the literal `word` ("null", "true", "false").
    bool read_literal(std::string_view word);
    // At a value's first byte: consumes any well-formed value, however deeply nested,
    // without recursion.
    bool skip_value();
    // At a value's first byte: reads a value of the wrong type and describes it the way
    // the type error names it ("null", "boolean `true`", "sequence", ...).
    bool describe_value(std::string& out);

    // Object members, after the '{' was consumed. On true, `has` tells whether a member
    // follows; if so `key` holds it, `key_pos` its offset and the cursor is after ':'.
    bool next_key(bool first, bool& has, std::string& key, std::size_t& key_pos);
    // Array elements, after the '[' was consumed. On true with `has`, the cursor is at the
    // element's first byte.
    bool next_element(bool first, bool& has);

    bool fail(std::string message) { return fail_at(std::move(message), pos_); }
    bool fail_at(std::string message, std::size_t at);

    const std::string& fault_message() const { return message_; }
    std::size_t fault_offset() const { return fault_; }

  private:
    struct Number {
        std::string_view text;
        bool integer = true;
    };

    bool expect_value_start();
    bool scan_number(Number& out);
    bool scan_digits();
    bool read_hex4(unsigned& value);
    bool read_unicode_escape(std::string* out);

    std::string_view s_;
    std::size_t pos_ = 0;
    std::string message_;
    std::size_t fault_ = 0;
};

}  // namespace vornek::update
