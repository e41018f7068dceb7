/*
 * Runs the program window from opening to closing. Once GLFW has a window, start builds the
 * renderer, the ImGui context, the host and the App, loop draws frames until a close goes through,
 * and stop takes everything down again. The three share one Session, and stop also runs after a
 * failed start, so it has to cope with parts that were never made. Errors travel back to the
 * caller as values.
 */
#include "main/window_run.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "main/app.hpp"
#include "main/window_assets.hpp"
#include "main/window_fonts.hpp"
#include "main/window_frame.hpp"
#include "main/window_png.hpp"
#include "main/window_vulkan.hpp"

namespace vornek::window {
namespace {

std::string g_glfw_error;  // the last GLFW error text; GLFW reports on the window thread

void on_glfw_error(int code, const char* text) {
    g_glfw_error = std::string(text != nullptr ? text : "unknown") + " (GLFW error " +
                   std::to_string(code) + ")";
}

void set_icon(GLFWwindow* window) {
    auto icon = config::load_png_rgba(config::assets::icon_png());
    // A missing icon does not keep the window from opening.
    if (!icon) return;
    GLFWimage image{static_cast<int>(icon->width), static_cast<int>(icon->height),
                    icon->pixels.data()};
    glfwSetWindowIcon(window, 1, &image);
}

Result<GLFWwindow*> open_window() {
    glfwSetErrorCallback(on_glfw_error);
    if (glfwInit() != GLFW_TRUE) return fail("the window system did not start: " + g_glfw_error);
    if (glfwVulkanSupported() != GLFW_TRUE) return fail("Vulkan is not available: " + g_glfw_error);
    // Vulkan does the drawing, so GLFW must not create an OpenGL context.
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "vornek-flasher-configuration");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "vornek-flasher-configuration");
    GLFWwindow* window =
        glfwCreateWindow(620, 820, "VORNEK FLASHER configuration", nullptr, nullptr);
    if (window == nullptr) return fail("the window could not be created: " + g_glfw_error);
    glfwSetWindowSizeLimits(window, 540, 600, GLFW_DONT_CARE, GLFW_DONT_CARE);
    set_icon(window);
    return window;
}

// Persists the App's settings through the toolkit's ini file.
void save(app::App& app, const std::optional<std::string>& ini) {
    // Comes first so that settings the App hands to the host here are in the file written next.
    app.save();
    if (ini) ImGui::SaveIniSettingsToDisk(ini->c_str());
}

// Waits until the next requested frame or an event; true when an event ended the wait.
bool wait_for_next_frame(ImGuiHost& host, bool now) {
    const auto deadline = host.take_repaint_deadline();
    const auto start = ImGuiHost::Clock::now();
    if (now || deadline <= start) {
        glfwPollEvents();
        return false;
    }
    const double wait = std::chrono::duration<double>(deadline - start).count();
    // The cap bounds the wait to one second even when no frame was requested and the deadline is
    // the clock's far end.
    glfwWaitEventsTimeout(std::min(wait, 1.0));
    // Waking more than 1 ms early counts as an event: with a deadline at 250 ms, waking at 100
    // gives true and at 249.5 gives false.
    return ImGuiHost::Clock::now() + std::chrono::milliseconds(1) < deadline;
}

// Holds what start has built so far; empty members and glfw_backend tell stop what there is to
// undo.
struct Session {
    GLFWwindow* window = nullptr;
    std::unique_ptr<VulkanRenderer> renderer;
    std::shared_ptr<ImGuiHost> host;
    std::unique_ptr<app::App> app;
    std::optional<std::string> ini;
    bool glfw_backend = false;
};

Status start(Session& s, const AppFactory& make_app) {
    auto renderer = VulkanRenderer::create(s.window);
    if (!renderer) return fail(renderer.error());
    s.renderer = std::move(*renderer);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // saved by hand, with the App's settings
    s.host = std::make_shared<ImGuiHost>([] { glfwPostEmptyEvent(); });
    s.ini = settings_file_path();
    s.host->register_settings(s.ini.has_value());
    // Loaded before the App is made, so the stored settings are already in the host it receives.
    if (s.ini) ImGui::LoadIniSettingsFromDisk(s.ini->c_str());
    load_fonts();
    ImGui_ImplGlfw_InitForVulkan(s.window, true);
    s.glfw_backend = true;
    s.app = make_app(s.host);
    // load_logo works only until this call builds the atlas, so it has to happen while the App is
    // being made. The backend is set up afterwards, with the logo's pixels in place.
    s.host->finish_atlas();
    return s.renderer->init_backend();
}

Status loop(Session& s) {
    auto last_save = ImGuiHost::Clock::now();
    int extra_frames = 2;  // the first frames run at once so the layout settles
    while (true) {
        // Input changes hover and focus, which the toolkit shows one frame later.
        if (wait_for_next_frame(*s.host, extra_frames > 0)) {
            // One more frame follows at once after an event. At the start the count goes 2, 1, 0,
            // giving two immediate frames before the first real wait.
            extra_frames = 1;
        } else if (extra_frames > 0) {
            --extra_frames;
        }
        const bool close = glfwWindowShouldClose(s.window) == GLFW_TRUE;
        s.renderer->new_frame();
        ImGui_ImplGlfw_NewFrame();
        s.host->begin_frame(close);
        ImGui::NewFrame();
        draw_frame(*s.app, *s.host);
        ImGui::Render();
        if (Status st = s.renderer->render(ImGui::GetDrawData()); !st) return st;
        if (ImGuiHost::Clock::now() - last_save >= std::chrono::seconds(30)) {
            save(*s.app, s.ini);
            last_save = ImGuiHost::Clock::now();
        }
        // Tested after the frame is drawn, so the App has had the chance to cancel the close in
        // it.
        if (close && !s.host->close_cancelled()) break;
        // GLFW keeps the flag set until it is cleared, and a cancelled close would otherwise be
        // reported again in the next frame.
        if (close) glfwSetWindowShouldClose(s.window, GLFW_FALSE);
        if (s.host->close_asked()) break;
    }
    save(*s.app, s.ini);
    return {};
}

void stop(Session& s) {
    s.app.reset();  // closes the link
    // The backend's shutdown needs the ImGui context and a completed init, hence the flag and its
    // place before DestroyContext.
    if (s.glfw_backend) ImGui_ImplGlfw_Shutdown();
    // The renderer was created for this window, so it goes before the window is destroyed.
    s.renderer.reset();
    if (ImGui::GetCurrentContext() != nullptr) ImGui::DestroyContext();
    // GLFW stays initialised: a worker may still ask for a repaint until the process ends.
    glfwDestroyWindow(s.window);
}

}  // namespace

Status run_window(const AppFactory& make_app) {
    auto window = open_window();
    if (!window) return fail(window.error());
    Session s;
    s.window = *window;
    Status st = start(s, make_app);
    if (st) st = loop(s);
    // Reached on success and on failure alike; st keeps the first error for the caller.
    stop(s);
    return st;
}

}  // namespace vornek::window
