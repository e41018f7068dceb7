#include <cstdio>

#include "platform/console.hpp"

namespace vornek::platform {

std::vector<std::string> command_line(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

// A POSIX process already writes to the terminal it was started from.
void attach_console() {}

void show_error_box(const std::string& caption, const std::string& text) {
    std::fprintf(stderr, "%s\n\n%s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
}

}  // namespace vornek::platform
