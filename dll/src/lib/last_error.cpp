/*
 * Stores a status text per thread, so no lock is needed and a host must ask on the thread whose
 * call failed.
 */
#include "lib/last_error.hpp"

#include <cstring>

namespace vornek::lib {
namespace {

// Trivial type: no constructor or destructor runs for a thread's slot.
struct Slot {
    char text[kLastErrorCapacity + 1];
    std::size_t size;
};

thread_local Slot slot{};

}  // namespace

void set_last_error(std::string_view text) {
    const std::size_t n = text.size() < kLastErrorCapacity ? text.size() : kLastErrorCapacity;
    // memmove allows text to point into the slot itself; the size test skips views whose data()
    // may be null.
    if (n > 0) std::memmove(slot.text, text.data(), n);
    slot.text[n] = '\0';
    slot.size = n;
}

void set_last_error_if_empty(std::string_view text) {
    if (slot.size == 0) set_last_error(text);
}

std::string last_error_text() {
    return std::string(slot.text, slot.size);
}

bool last_error_empty() {
    return slot.size == 0;
}

void set_last_error_v(fmt::string_view format, fmt::format_args args) {
    // r.size is the untruncated length: a 100-byte result is stored as 79.
    const auto r = fmt::vformat_to_n(slot.text, kLastErrorCapacity, format, args);
    slot.size = r.size < kLastErrorCapacity ? r.size : kLastErrorCapacity;
    slot.text[slot.size] = '\0';
}

void copy_last_error(char* out) {
    // The extra byte is the NUL.
    std::memcpy(out, slot.text, slot.size + 1);
}

}  // namespace vornek::lib
