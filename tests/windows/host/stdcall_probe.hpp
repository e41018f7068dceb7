#pragma once
// 32-bit builds: checks that each export removes its own arguments from the stack
// (stdcall), as hosts compiled against the standard's prototypes expect.

#include "tests/windows/host/report.hpp"

namespace vornek::winhost {

// One check per export on 32-bit Windows; nothing on 64-bit, which has one convention.
// Each function is called once with every argument 0.
void check_stdcall(void* module, Report& report);

}  // namespace vornek::winhost
