#pragma once
// One output line per check ("ok NAME" or "FAIL NAME: why") and a closing summary line,
// which the Linux side reads back. Lines are flushed at once so a crash keeps them.

#include <cstdio>
#include <string>
#include <string_view>

namespace vornek::winhost {

class Report {
  public:
    bool check(std::string_view name, bool ok, const std::string& why = {}) {
        if (ok) {
            ++passed_;
            std::printf("ok %.*s\n", static_cast<int>(name.size()), name.data());
        } else {
            ++failed_;
            std::printf("FAIL %.*s: %s\n", static_cast<int>(name.size()), name.data(), why.c_str());
        }
        std::fflush(stdout);
        return ok;
    }

    int finish() const {
        std::printf("summary: %d passed, %d failed\n", passed_, failed_);
        std::fflush(stdout);
        return failed_ == 0 ? 0 : 1;
    }

  private:
    int passed_ = 0;
    int failed_ = 0;
};

}  // namespace vornek::winhost
