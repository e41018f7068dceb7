#pragma once
// The GPU renderer of the window: Vulkan instance, the chosen adapter, the swap chain and
// the toolkit's Vulkan backend.

#include <memory>

#include "common/result.hpp"

struct GLFWwindow;
struct ImDrawData;

namespace vornek::window {

class VulkanRenderer {
  public:
    // Creates the instance, the window's surface, picks the adapter with choose_adapter
    // and builds the swap chain; a failure text names the step that failed.
    static Result<std::unique_ptr<VulkanRenderer>> create(GLFWwindow* window);
    ~VulkanRenderer();
    VulkanRenderer(const VulkanRenderer&) = delete;
    VulkanRenderer& operator=(const VulkanRenderer&) = delete;

    // Starts the toolkit's Vulkan backend and uploads the font atlas (built by then).
    Status init_backend();
    void new_frame();
    // Draws and presents one frame; rebuilds the swap chain when the window changed.
    Status render(ImDrawData* draw_data);

    struct State;

  private:
    explicit VulkanRenderer(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

}  // namespace vornek::window
