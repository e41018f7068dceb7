#pragma once
// Errors as values: a Result holds either a value or a short English failure text.

#include <string>
#include <utility>

#include "common/expected.hpp"

namespace vornek {

struct Error {
    std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result : public Expected<T, Error> {
public:
    using Expected<T, Error>::Expected;

    // The failure's text.
    const std::string& error() const { return Expected<T, Error>::error().text; }
};

using Status = Result<void>;

}  // namespace vornek
