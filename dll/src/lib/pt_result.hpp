#pragma once
// A value or the J2534 status code of a failure whose last-error text is already set.

#include <cstdint>

#include "common/expected.hpp"

namespace vornek::lib {

struct PtFailure {
    std::uint32_t status;
};

template <class T>
class [[nodiscard]] PtResult : public Expected<T, PtFailure> {
  public:
    using Expected<T, PtFailure>::Expected;

    std::uint32_t status() const { return this->error().status; }
};

}  // namespace vornek::lib
