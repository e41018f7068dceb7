/*
 * Draws the toolkit's output into a GLFW window through Vulkan. create builds the instance,
 * surface, device and swap chain in that order, each step using handles the earlier ones left in
 * State; init_backend must follow before the first frame. Each frame then goes through new_frame
 * and render, which takes an image, records and submits the drawing, and presents it. When the
 * surface no longer fits, render sets the rebuild flag and the next new_frame replaces the swap
 * chain.
 */
#include "main/window_vulkan.hpp"

#define GLFW_INCLUDE_NONE
#define GLFW_INCLUDE_VULKAN
#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_impl_vulkan.h>

#include <optional>
#include <vector>

#include "main/window_adapter.hpp"

namespace vornek::window {

// The handles start as null, so the destructor can tell how far construction got and release a
// renderer that was only partly built.
struct VulkanRenderer::State {
    GLFWwindow* window = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    std::uint32_t queue_family = 0;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    ImGui_ImplVulkanH_Window wd;
    bool backend_started = false;
    // Set by render when the swap chain no longer fits the surface and cleared by
    // rebuild_swapchain. While it is set, render skips drawing and reports success.
    bool rebuild = false;
};

namespace {

constexpr std::uint32_t kMinImages = 2;

std::string vk_failure(const char* step, VkResult r) {
    return fmt::format("{} failed (VkResult {})", step, static_cast<int>(r));
}

void check_vk(VkResult) {}

config::AdapterType adapter_type(VkPhysicalDeviceType t) {
    switch (t) {
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
            return config::AdapterType::DiscreteGpu;
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
            return config::AdapterType::IntegratedGpu;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
            return config::AdapterType::VirtualGpu;
        case VK_PHYSICAL_DEVICE_TYPE_CPU:
            return config::AdapterType::Cpu;
        default:
            return config::AdapterType::Other;
    }
}

// The first queue family that draws and presents to the surface, if any.
std::optional<std::uint32_t> present_family(VkPhysicalDevice gpu, VkSurfaceKHR surface) {
    // Vulkan lists are read in two calls: the first gives the count, the second fills an array of
    // that size.
    std::uint32_t n = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(gpu, &n, nullptr);
    std::vector<VkQueueFamilyProperties> families(n);
    vkGetPhysicalDeviceQueueFamilyProperties(gpu, &n, families.data());
    for (std::uint32_t i = 0; i < n; ++i) {
        VkBool32 ok = VK_FALSE;
        vkGetPhysicalDeviceSurfaceSupportKHR(gpu, i, surface, &ok);
        // One family must do both jobs, because the device is created with a single queue that
        // serves drawing and presenting. If family 0 can only copy and family 1 can draw and
        // present, the result is 1.
        if ((families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0 && ok == VK_TRUE) return i;
    }
    return std::nullopt;
}

// Each handle is written straight into the state, so the destructor releases the instance even
// when creating the surface fails. The surface has to exist before an adapter is picked, since
// adapters are tested against it.
Status create_instance(VulkanRenderer::State& s) {
    std::uint32_t ext_count = 0;
    const char** ext = glfwGetRequiredInstanceExtensions(&ext_count);
    if (ext == nullptr) return fail("the window system offers no Vulkan surface");
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "VORNEK FLASHER configuration";
    app.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ci.pApplicationInfo = &app;
    ci.enabledExtensionCount = ext_count;
    ci.ppEnabledExtensionNames = ext;
    const VkResult r = vkCreateInstance(&ci, nullptr, &s.instance);
    if (r != VK_SUCCESS) return fail(vk_failure("vkCreateInstance", r));
    const VkResult rs = glfwCreateWindowSurface(s.instance, s.window, nullptr, &s.surface);
    if (rs != VK_SUCCESS) return fail(vk_failure("glfwCreateWindowSurface", rs));
    return {};
}

Status pick_adapter(VulkanRenderer::State& s) {
    std::uint32_t n = 0;
    VkResult r = vkEnumeratePhysicalDevices(s.instance, &n, nullptr);
    if (r != VK_SUCCESS) return fail(vk_failure("vkEnumeratePhysicalDevices", r));
    std::vector<VkPhysicalDevice> gpus(n);
    r = vkEnumeratePhysicalDevices(s.instance, &n, gpus.data());
    // VK_INCOMPLETE means that more adapters appeared between the two calls; the ones that fitted
    // are still usable.
    if (r != VK_SUCCESS && r != VK_INCOMPLETE)
        return fail(vk_failure("vkEnumeratePhysicalDevices", r));
    // The second call writes back how many handles it filled in, which can be fewer than the first
    // call announced.
    gpus.resize(n);
    config::AdapterList list;
    for (std::uint32_t i = 0; i < n; ++i) {
        VkPhysicalDeviceProperties props{};
        vkGetPhysicalDeviceProperties(gpus[i], &props);
        auto a = std::make_shared<config::GraphicsAdapter>();
        a->name = props.deviceName;
        a->type = adapter_type(props.deviceType);
        a->can_draw_to_surface = present_family(gpus[i], s.surface).has_value();
        // Links the entry back to its handle in gpus, so the chosen adapter is found whatever its
        // place in the list.
        a->index = i;
        list.push_back(std::move(a));
    }
    auto chosen = config::choose_adapter(list, true);
    if (!chosen) return fail(chosen.error());
    s.physical = gpus[(*chosen)->index];
    // The list entry records just whether a family exists, so its number is looked up again here.
    // An adapter without one ends in an error text that names it.
    const auto family = present_family(s.physical, s.surface);
    if (!family) return fail(fmt::format("{} cannot draw to the window", (*chosen)->name));
    s.queue_family = *family;
    return {};
}

Status create_device(VulkanRenderer::State& s) {
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo q{};
    q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    q.queueFamilyIndex = s.queue_family;
    q.queueCount = 1;
    q.pQueuePriorities = &priority;
    const char* ext[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    VkDeviceCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    ci.queueCreateInfoCount = 1;
    ci.pQueueCreateInfos = &q;
    ci.enabledExtensionCount = 1;
    ci.ppEnabledExtensionNames = ext;
    VkResult r = vkCreateDevice(s.physical, &ci, nullptr, &s.device);
    if (r != VK_SUCCESS) return fail(vk_failure("vkCreateDevice", r));
    vkGetDeviceQueue(s.device, s.queue_family, 0, &s.queue);
    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 16}};
    VkDescriptorPoolCreateInfo pi{};
    pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // Lets the backend free a single descriptor set, as it does when a texture is removed; without
    // the flag sets could only be released by resetting the whole pool.
    pi.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pi.maxSets = 16;
    pi.poolSizeCount = 1;
    pi.pPoolSizes = sizes;
    r = vkCreateDescriptorPool(s.device, &pi, nullptr, &s.pool);
    if (r != VK_SUCCESS) return fail(vk_failure("vkCreateDescriptorPool", r));
    return {};
}

Status create_swapchain(VulkanRenderer::State& s) {
    VkBool32 ok = VK_FALSE;
    vkGetPhysicalDeviceSurfaceSupportKHR(s.physical, s.queue_family, s.surface, &ok);
    // Asks about the exact family that create_device took its queue from, as a swap chain may only
    // be presented from a family that supports the surface.
    if (ok != VK_TRUE) return fail("the graphics adapter cannot present to the window");
    std::uint32_t nformats = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(s.physical, s.surface, &nformats, nullptr);
    if (nformats == 0) return fail("the window's surface offers no pixel format");
    // Unsigned-normalised formats: the toolkit's colours are already sRGB values.
    const VkFormat formats[] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM,
                                VK_FORMAT_B8G8R8_UNORM, VK_FORMAT_R8G8B8_UNORM};
    // From here the destructor leaves the surface to the toolkit's window helper and does not
    // destroy it a second time.
    s.wd.Surface = s.surface;
    s.wd.SurfaceFormat = ImGui_ImplVulkanH_SelectSurfaceFormat(s.physical, s.surface, formats, 4,
                                                               VK_COLORSPACE_SRGB_NONLINEAR_KHR);
    // FIFO is the one mode that Vulkan requires wherever presenting is supported. It shows images
    // at the display's refresh, so frames are paced and do not tear.
    const VkPresentModeKHR modes[] = {VK_PRESENT_MODE_FIFO_KHR};
    s.wd.PresentMode = ImGui_ImplVulkanH_SelectPresentMode(s.physical, s.surface, modes, 1);
    int w = 0;
    int h = 0;
    glfwGetFramebufferSize(s.window, &w, &h);
    // Also creates the render pass and the per-image command buffers, fences and semaphores in wd,
    // which init_backend and render rely on.
    ImGui_ImplVulkanH_CreateOrResizeWindow(s.instance, s.physical, s.device, &s.wd, s.queue_family,
                                           nullptr, w, h, kMinImages);
    s.wd.ClearValue.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
    return {};
}

// Replaces the swap chain with one of the current framebuffer size. With a size of zero the
// rebuild flag stays set, so each new_frame tries again until the window has an area.
void rebuild_swapchain(VulkanRenderer::State& s) {
    int w = 0;
    int h = 0;
    glfwGetFramebufferSize(s.window, &w, &h);
    if (w <= 0 || h <= 0) return;  // minimised: keep the old one until it is shown again
    ImGui_ImplVulkan_SetMinImageCount(kMinImages);
    ImGui_ImplVulkanH_CreateOrResizeWindow(s.instance, s.physical, s.device, &s.wd, s.queue_family,
                                           nullptr, w, h, kMinImages);
    // The old index belonged to the images just replaced and could lie beyond the new ones.
    s.wd.FrameIndex = 0;
    s.rebuild = false;
}

}  // namespace

VulkanRenderer::VulkanRenderer(std::unique_ptr<State> state) : s_(std::move(state)) {}

// The renderer takes over the state before the first step, so an early return runs the destructor
// and frees what the finished steps made. It is made with new because the constructor is private.
Result<std::unique_ptr<VulkanRenderer>> VulkanRenderer::create(GLFWwindow* window) {
    auto state = std::make_unique<State>();
    state->window = window;
    std::unique_ptr<VulkanRenderer> r(new VulkanRenderer(std::move(state)));
    if (Status st = create_instance(*r->s_); !st) return fail(st.error());
    if (Status st = pick_adapter(*r->s_); !st) return fail(st.error());
    if (Status st = create_device(*r->s_); !st) return fail(st.error());
    if (Status st = create_swapchain(*r->s_); !st) return fail(st.error());
    return r;
}

// Releases things in reverse order of creation, since each object must go before the one it was
// made from: backend, swap chain and pool, device, surface, instance.
VulkanRenderer::~VulkanRenderer() {
    State& s = *s_;
    // The GPU may still be working on the last frame, and objects in use must not be destroyed.
    if (s.device != VK_NULL_HANDLE) vkDeviceWaitIdle(s.device);
    if (s.backend_started) ImGui_ImplVulkan_Shutdown();
    if (s.device != VK_NULL_HANDLE) {
        // The swap chain window destroys the surface it was given.
        if (s.wd.Surface != VK_NULL_HANDLE) s.surface = VK_NULL_HANDLE;
        ImGui_ImplVulkanH_DestroyWindow(s.instance, s.device, &s.wd, nullptr);
        if (s.pool != VK_NULL_HANDLE) vkDestroyDescriptorPool(s.device, s.pool, nullptr);
        vkDestroyDevice(s.device, nullptr);
    }
    if (s.surface != VK_NULL_HANDLE) vkDestroySurfaceKHR(s.instance, s.surface, nullptr);
    if (s.instance != VK_NULL_HANDLE) vkDestroyInstance(s.instance, nullptr);
}

// Needs the render pass and image count from create_swapchain, so it can only run on a renderer
// that create returned.
Status VulkanRenderer::init_backend() {
    State& s = *s_;
    ImGui_ImplVulkan_InitInfo info{};
    info.Instance = s.instance;
    info.PhysicalDevice = s.physical;
    info.Device = s.device;
    info.QueueFamily = s.queue_family;
    info.Queue = s.queue;
    info.DescriptorPool = s.pool;
    info.MinImageCount = kMinImages;
    info.ImageCount = s.wd.ImageCount;
    info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
    info.CheckVkResultFn = check_vk;
    if (!ImGui_ImplVulkan_Init(&info, s.wd.RenderPass))
        return fail("the Vulkan renderer did not start");
    // Set before the font upload, so a failure further down still leads to a backend shutdown in
    // the destructor.
    s.backend_started = true;

    // Borrows the command buffer of a swap chain frame for the font copy. No frame is being drawn
    // yet, so the buffer is free.
    ImGui_ImplVulkanH_Frame& fd = s.wd.Frames[s.wd.FrameIndex];
    vkResetCommandPool(s.device, fd.CommandPool, 0);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(fd.CommandBuffer, &begin);
    ImGui_ImplVulkan_CreateFontsTexture(fd.CommandBuffer);
    vkEndCommandBuffer(fd.CommandBuffer);
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &fd.CommandBuffer;
    const VkResult r = vkQueueSubmit(s.queue, 1, &submit, VK_NULL_HANDLE);
    if (r != VK_SUCCESS) return fail(vk_failure("vkQueueSubmit", r));
    // The submit carries no fence, so this wait is what shows that the copy has ended. The upload
    // buffer freed next is read by the GPU until then.
    vkDeviceWaitIdle(s.device);
    ImGui_ImplVulkan_DestroyFontUploadObjects();
    return {};
}

// A pending rebuild happens here, before the frame's commands are recorded, so no recording refers
// to images that are about to be replaced.
void VulkanRenderer::new_frame() {
    if (s_->rebuild) rebuild_swapchain(*s_);
    ImGui_ImplVulkan_NewFrame();
}

Status VulkanRenderer::render(ImDrawData* draw_data) {
    State& s = *s_;
    if (draw_data->DisplaySize.x <= 0.0f || draw_data->DisplaySize.y <= 0.0f || s.rebuild)
        return {};
    ImGui_ImplVulkanH_Window& wd = s.wd;
    // The semaphores have their own index because the image index is not known until the acquire
    // call, which already needs a semaphore to signal.
    VkSemaphore acquired = wd.FrameSemaphores[wd.SemaphoreIndex].ImageAcquiredSemaphore;
    VkSemaphore done = wd.FrameSemaphores[wd.SemaphoreIndex].RenderCompleteSemaphore;
    VkResult r = vkAcquireNextImageKHR(s.device, wd.Swapchain, UINT64_MAX, acquired, VK_NULL_HANDLE,
                                       &wd.FrameIndex);
    if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) {
        s.rebuild = true;
        return {};
    }
    if (r != VK_SUCCESS) return fail(vk_failure("vkAcquireNextImageKHR", r));
    ImGui_ImplVulkanH_Frame& fd = wd.Frames[wd.FrameIndex];
    // Waits until the GPU has finished the previous frame that used this image. Its command pool
    // is reset below, which is not allowed while those commands still run.
    vkWaitForFences(s.device, 1, &fd.Fence, VK_TRUE, UINT64_MAX);
    vkResetFences(s.device, 1, &fd.Fence);
    vkResetCommandPool(s.device, fd.CommandPool, 0);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(fd.CommandBuffer, &begin);
    VkRenderPassBeginInfo rp{};
    rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rp.renderPass = wd.RenderPass;
    rp.framebuffer = fd.Framebuffer;
    rp.renderArea.extent.width = static_cast<std::uint32_t>(wd.Width);
    rp.renderArea.extent.height = static_cast<std::uint32_t>(wd.Height);
    rp.clearValueCount = 1;
    rp.pClearValues = &wd.ClearValue;
    vkCmdBeginRenderPass(fd.CommandBuffer, &rp, VK_SUBPASS_CONTENTS_INLINE);
    ImGui_ImplVulkan_RenderDrawData(draw_data, fd.CommandBuffer);
    vkCmdEndRenderPass(fd.CommandBuffer);
    vkEndCommandBuffer(fd.CommandBuffer);

    // Only the writing of colour waits for the image; earlier pipeline stages may start before it
    // has been acquired.
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &acquired;
    submit.pWaitDstStageMask = &wait_stage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &fd.CommandBuffer;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &done;
    // The fence is signalled when these commands end, and render waits on it the next time this
    // image comes round. The done semaphore makes presenting wait for the drawing.
    r = vkQueueSubmit(s.queue, 1, &submit, fd.Fence);
    if (r != VK_SUCCESS) return fail(vk_failure("vkQueueSubmit", r));

    VkPresentInfoKHR present{};
    present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &done;
    present.swapchainCount = 1;
    present.pSwapchains = &wd.Swapchain;
    present.pImageIndices = &wd.FrameIndex;
    r = vkQueuePresentKHR(s.queue, &present);
    if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) {
        // The commands are already submitted, so this is no failure; the next new_frame builds a
        // fitting swap chain.
        s.rebuild = true;
    } else if (r != VK_SUCCESS) {
        return fail(vk_failure("vkQueuePresentKHR", r));
    }
    // Moves on to the next semaphore pair and wraps round: with 3 images, index 2 becomes (2 + 1)
    // % 3 = 0.
    wd.SemaphoreIndex = (wd.SemaphoreIndex + 1) % wd.ImageCount;
    return {};
}

}  // namespace vornek::window
