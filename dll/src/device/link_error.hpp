#pragma once
// Outcomes of one request on a Device.

#include <cstdint>
#include <string>
#include <vector>

namespace vornek {

struct Reply {
    std::uint16_t seq = 0;
    std::vector<std::uint8_t> body;  // reply payload after its 4-byte status header
};

struct LinkError {
    // The enumerator Status names a device status reply; it is no relation of vornek::Status.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
    enum class Kind : std::uint8_t { Timeout, Status, Closed, Failed };
#pragma GCC diagnostic pop

    Kind kind = Kind::Timeout;
    std::uint8_t status = 0;  // with Status
    std::string text;         // with Failed

    static LinkError timeout() { return {Kind::Timeout, 0, {}}; }
    static LinkError device_status(std::uint8_t s) { return {Kind::Status, s, {}}; }
    static LinkError closed() { return {Kind::Closed, 0, {}}; }
    static LinkError failed(std::string t) { return {Kind::Failed, 0, std::move(t)}; }

    bool operator==(const LinkError&) const = default;
};

}  // namespace vornek

#include <utility>
#include <variant>

namespace vornek {

// A value or a LinkError.
template <class T>
class [[nodiscard]] LinkResult {
public:
    LinkResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    LinkResult(LinkError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const LinkError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, LinkError> v_;
};

}  // namespace vornek
