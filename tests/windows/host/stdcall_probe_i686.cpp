#include <fmt/format.h>

#include <cstdint>

#include "tests/windows/host/passthru_api.hpp"
#include "tests/windows/host/stdcall_probe.hpp"

namespace vornek::winhost {
namespace {

// Pushes `words` zero arguments, calls `fn` and gives how many of those bytes were still
// on the stack after it returned (0 for stdcall, all of them for cdecl). The stack
// pointer is put back either way.
std::uint32_t bytes_left_after_call(void* fn, std::uint32_t words) {
    std::uint32_t left;
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "movl %[n], %%ecx\n\t"
        "1:\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "pushl $0\n\t"
        "decl %%ecx\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "call *%[fn]\n\t"
        "movl %%esi, %[left]\n\t"
        "subl %%esp, %[left]\n\t"
        "movl %%esi, %%esp\n\t"
        : [left] "=b"(left)
        : [fn] "D"(fn), [n] "m"(words)
        : "eax", "ecx", "edx", "esi", "memory", "cc");
    return left;
}

}  // namespace

void check_stdcall(void* module, Report& report) {
    for (const ExportInfo& e : kExports) {
        void* fn = find_export(module, e.name);
        const std::string name = fmt::format("stdcall {}", e.name);
        if (fn == nullptr) {
            report.check(name, false, "not exported");
            continue;
        }
        const std::uint32_t words = e.arg_bytes / 4;
        const std::uint32_t left = bytes_left_after_call(fn, words);
        report.check(
            name, left == 0,
            fmt::format("{} of {} argument bytes were left for the caller", left, e.arg_bytes));
    }
}

}  // namespace vornek::winhost
