# cmake -DIN=<PEM bundle> -DOUT=<generated .cpp> -P embed_roots.cmake
# Writes the bundle as a byte array; a string literal of this size trips -Woverlength-strings.
file(READ "${IN}" hex HEX)
if(hex STREQUAL "")
    message(FATAL_ERROR "The root certificate bundle ${IN} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp"
"// Generated from ${IN} at build time; do not edit.
#include \"update/root_certs.hpp\"

namespace vornek::update {
namespace {
const unsigned char kRoots[] = {
${bytes}
};
}  // namespace

std::string_view builtin_root_certificates() {
    return {reinterpret_cast<const char*>(kRoots), sizeof kRoots};
}

}  // namespace vornek::update
")
file(RENAME "${OUT}.tmp" "${OUT}")
