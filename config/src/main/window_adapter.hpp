#pragma once
// The renderer's choice among the graphics adapters it found.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace vornek::config {

enum class AdapterType { DiscreteGpu, IntegratedGpu, VirtualGpu, Other, Cpu };

struct GraphicsAdapter {
    std::string name;
    AdapterType type = AdapterType::Other;
    bool can_draw_to_surface = false;  // meaningful only when there is a surface
    std::uint32_t index = 0;           // position in the renderer's own list
};

using AdapterList = std::vector<std::shared_ptr<const GraphicsAdapter>>;

// Prefers the adapters that can draw to the surface (all of them when none can, or when
// there is no surface), then the best-ranked type; equal ranks keep the first listed.
Result<std::shared_ptr<const GraphicsAdapter>> choose_adapter(const AdapterList& adapters,
                                                              bool has_surface);

}  // namespace vornek::config
