#pragma once
// Progress reports of the unit firmware update.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace vornek {

struct UpdateEvent {
    enum class Kind : std::uint8_t { Stage, Fraction, Detail };

    Kind kind = Kind::Detail;
    std::string text;    // Stage and Detail
    float fraction = 0;  // Fraction, 0 to 1

    static UpdateEvent stage(std::string t) { return {Kind::Stage, std::move(t), 0}; }
    static UpdateEvent progress(float f) { return {Kind::Fraction, {}, f}; }
    static UpdateEvent detail(std::string t) { return {Kind::Detail, std::move(t), 0}; }

    bool operator==(const UpdateEvent&) const = default;
};

// Called synchronously on the thread of the update, in the order of the events.
using UpdateCallback = std::function<void(UpdateEvent)>;

}  // namespace vornek
