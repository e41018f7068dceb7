# Warnings for our own targets; call vornek_warnings(target).
function(vornek_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
        -Wno-sign-conversion -Wnon-virtual-dtor -Wold-style-cast -Wcast-align)
    if(VORNEK_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
