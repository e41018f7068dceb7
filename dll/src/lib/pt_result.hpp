#pragma once
// A value or the J2534 status code of a failure whose last-error text is already set.

#include <cstdint>
#include <utility>
#include <variant>

namespace vornek::lib {

struct PtFailure {
    std::uint32_t status;
};

template <class T>
class [[nodiscard]] PtResult {
  public:
    PtResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    PtResult(PtFailure failure) : v_(std::in_place_index<1>, failure) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    std::uint32_t status() const { return std::get<1>(v_).status; }

  private:
    std::variant<T, PtFailure> v_;
};

}  // namespace vornek::lib
