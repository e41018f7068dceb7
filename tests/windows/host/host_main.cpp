// Test host for the Windows driver DLL, run under Wine by the Linux test suite.
//   vornek_win_host <dll> offline <closed-port>   checks that need no unit
//   vornek_win_host <dll> unit <target>           a session with the simulated unit
//   vornek_win_host <dll> drop <target>           a unit that closes the connection
//   vornek_win_host <dll> nameless <target|usb>   open without a name
// Prints one line per check and a summary line; exits 0 only when every check passed.

#include <windows.h>

#include <cstdio>
#include <string>

#include "tests/windows/host/passthru_api.hpp"
#include "tests/windows/host/report.hpp"
#include "tests/windows/host/scenarios.hpp"
#include "tests/windows/host/stdcall_probe.hpp"

using namespace vornek::winhost;

namespace {

// Only the plain names may be exported: no stdcall decorations, no leading underscore.
void check_plain_names(void* module, Report& report) {
    bool none_decorated = true;
    std::string found;
    for (const ExportInfo& e : kExports) {
        const std::string decorated = std::string(e.name) + "@" + std::to_string(e.arg_bytes);
        for (const std::string& n : {decorated, "_" + decorated, "_" + std::string(e.name)}) {
            if (find_export(module, n.c_str()) != nullptr) {
                none_decorated = false;
                found += n + " ";
            }
        }
    }
    report.check("no decorated names", none_decorated, found);
}

}  // namespace

int main(int argc, char** argv) {
    Report report;
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: %s <dll> offline <closed-port> | unit <target> | drop <target> | "
                     "nameless <target>\n",
                     argv[0]);
        return 2;
    }
    const std::string mode = argv[2];
    HMODULE dll = LoadLibraryA(argv[1]);
    if (!report.check("load library", dll != nullptr,
                      "LoadLibrary error " + std::to_string(GetLastError())))
        return report.finish();

    std::string missing;
    const auto api = load_api(dll, missing);
    report.check("exports by plain name", api.has_value(), missing + " not found");
    if (!api) return report.finish();

    if (mode == "offline") {
        check_plain_names(dll, report);
        check_stdcall(dll, report);
        run_offline(*api, argv[3], report);
    } else if (mode == "unit") {
        run_unit(*api, argv[3], report);
    } else if (mode == "drop") {
        run_dropped_link(*api, argv[3], report);
    } else if (mode == "nameless") {
        run_nameless_open(*api, argv[3], report);
    } else {
        report.check("mode", false, "unknown mode " + mode);
    }
    return report.finish();
}
