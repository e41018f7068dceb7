/*
 * Starts the program in one of three ways: a usage line with exit code 2, a console run, or the
 * window. The console is attached before anything is printed to it, and the console and window
 * paths leave through std::quick_exit, so static destructors do not run.
 */
#include <cstdio>
#include <cstdlib>

#include "main/app.hpp"
#include "main/console_modes.hpp"
#include "main/window_entry.hpp"
#include "main/window_run.hpp"
#include "platform/console.hpp"

int main(int argc, char** argv) {
    using namespace vornek;
    std::vector<std::string> args = platform::command_line(argc, argv);
    // Drops the program name, so the parser sees only the arguments. Erasing from an empty list
    // would be undefined, hence the test.
    if (!args.empty()) args.erase(args.begin());
    const config::StartRequest start = config::parse_command_line(args);
    if (start.kind == config::StartKind::Usage) {
        platform::attach_console();
        std::fprintf(stderr, "%s\n", config::kUsageLine);
        return 2;
    }
    if (start.kind != config::StartKind::Window) {
        platform::attach_console();
        const ConsoleMode mode =
            start.kind == config::StartKind::Plan ? ConsoleMode::Plan : ConsoleMode::UpdateDevice;
        const int code = run_console_mode(mode, start.port);
        // quick_exit does not promise to flush the C streams, so buffered output is written out
        // first.
        std::fflush(nullptr);
        std::quick_exit(code);
    }
    const Status run = window::run_window([](std::shared_ptr<window::ImGuiHost> host) {
        return std::make_unique<app::App>(std::move(host), app::system_seams());
    });
    int code = 0;
    if (!run) {
        platform::show_error_box(config::kWindowCaption,
                                 config::graphics_failure_text(run.error()));
        std::fprintf(stderr, "Error: %s\n", run.error().c_str());
        code = 1;
    }
    // Workers may still run; they touch nothing that static destructors tear down.
    std::fflush(nullptr);
    std::quick_exit(code);
}
