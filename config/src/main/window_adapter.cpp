/*
 * Picks one graphics adapter in two passes: the first finds out whether any can draw to the
 * surface, the second keeps the lowest rank among those still eligible.
 */
#include "window_adapter.hpp"

namespace vornek::config {
namespace {

int rank(AdapterType type) {
    switch (type) {
        case AdapterType::DiscreteGpu:
            return 0;
        case AdapterType::IntegratedGpu:
            return 1;
        case AdapterType::VirtualGpu:
            return 2;
        case AdapterType::Other:
            return 3;
        case AdapterType::Cpu:
            return 4;
    }
    // A value outside the enum ranks like Other, ahead of Cpu.
    return 3;
}

}  // namespace

Result<std::shared_ptr<const GraphicsAdapter>> choose_adapter(const AdapterList& adapters,
                                                              bool has_surface) {
    bool any_can_draw = false;
    if (has_surface) {
        for (const auto& a : adapters) any_can_draw = any_can_draw || a->can_draw_to_surface;
    }
    std::shared_ptr<const GraphicsAdapter> best;
    for (const auto& a : adapters) {
        if (any_can_draw && !a->can_draw_to_surface) continue;
        // The strict comparison keeps the earlier of two equals.
        if (!best || rank(a->type) < rank(best->type)) best = a;
    }
    // Only an empty list gets here.
    if (!best) return fail("no graphics adapter is available on this machine");
    return best;
}

}  // namespace vornek::config
