# The console modes --plan and --update-device; main hands the mode and port over.
add_library(vornek_console STATIC
    console_modes.cpp
)
target_include_directories(vornek_console PUBLIC ${PROJECT_SOURCE_DIR}/config/src)
target_link_libraries(vornek_console PUBLIC vornek_device_update vornek_unit vornek_update
    vornek_common)
vornek_warnings(vornek_console)
