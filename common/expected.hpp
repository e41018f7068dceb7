/*
 * Holds the outcome of an operation as either a value or an error, to be tested with ok() before
 * either is read. The general template keeps both in one variant, while the void form needs just
 * an error and a flag.
 */
#pragma once
// A value or a failure of type E: the one shape behind Result, LinkResult, OsResult and
// PtResult.

#include <utility>
#include <variant>

namespace vornek {

template <class T, class E>
class [[nodiscard]] Expected {
public:
    // The alternative is picked by position, so index 0 means success even where T and E convert
    // to each other.
    Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Expected(E error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // On a failure std::get throws std::bad_variant_access, as error() does on a success.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const { return std::get<1>(v_); }
    E take_error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
public:
    Expected() = default;
    Expected(E error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }

    const E& error() const { return error_; }
    E take_error() && { return std::move(error_); }

private:
    // E must be default-constructible here, and error() on a success returns this empty E instead
    // of throwing.
    E error_{};
    bool failed_ = false;
};

}  // namespace vornek
