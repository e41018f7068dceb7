#pragma once
// Opens the program window and runs it until it closes.

#include <functional>
#include <memory>

#include "common/result.hpp"
#include "main/window_host.hpp"

namespace vornek::app {
struct App;
}

namespace vornek::window {

using AppFactory = std::function<std::unique_ptr<app::App>(std::shared_ptr<ImGuiHost> host)>;

// The window with its renderer; `make_app` creates the state once graphics run. Returns
// when the window has closed (after the final save), or the toolkit's error text.
Status run_window(const AppFactory& make_app);

}  // namespace vornek::window
