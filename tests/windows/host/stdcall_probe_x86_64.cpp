/*
 * Empty counterpart of the 32-bit probe; callers need no architecture switch.
 */
#include "tests/windows/host/stdcall_probe.hpp"

namespace vornek::winhost {

void check_stdcall(void*, Report&) {}

}  // namespace vornek::winhost
