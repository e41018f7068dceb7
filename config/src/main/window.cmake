# The window: the toolkit host, the frame, the cards and dialogs, and the program itself.
find_package(PkgConfig REQUIRED)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
find_package(glfw3 3.3 REQUIRED)
find_package(Vulkan REQUIRED)

# The icon, the logo and the fonts, compiled in as byte arrays.
set(VORNEK_FONT_DIR /usr/share/fonts/truetype/dejavu)
set(window_assets
    icon_png=${PROJECT_SOURCE_DIR}/config/assets/vornek_icon.png
    logo_png=${PROJECT_SOURCE_DIR}/config/assets/vornek_logo.png
    font_sans=${VORNEK_FONT_DIR}/DejaVuSans.ttf
    font_sans_bold=${VORNEK_FONT_DIR}/DejaVuSans-Bold.ttf
    font_mono=${VORNEK_FONT_DIR}/DejaVuSansMono.ttf
)
set(window_assets_files)
foreach(entry IN LISTS window_assets)
    string(REGEX REPLACE "^[^=]*=" "" file "${entry}")
    list(APPEND window_assets_files ${file})
endforeach()
set(window_assets_cpp ${CMAKE_CURRENT_BINARY_DIR}/window_assets.cpp)
add_custom_command(OUTPUT ${window_assets_cpp}
    COMMAND ${CMAKE_COMMAND} -DOUT=${window_assets_cpp} "-DASSETS=${window_assets}"
            -P ${CMAKE_CURRENT_LIST_DIR}/window_embed.cmake
    DEPENDS ${window_assets_files} ${CMAKE_CURRENT_LIST_DIR}/window_embed.cmake
    COMMENT "Embedding the window's icon, logo and fonts"
    VERBATIM)
add_library(vornek_window_assets STATIC ${window_assets_cpp})
target_include_directories(vornek_window_assets PUBLIC ${PROJECT_SOURCE_DIR}/config/src)

# Start-up helpers that need no window: command line, adapter choice, PNG decoding.
add_library(vornek_window_start STATIC
    window_adapter.cpp
    window_entry.cpp
    window_png.cpp
)
target_include_directories(vornek_window_start PUBLIC ${PROJECT_SOURCE_DIR}/config/src)
target_link_libraries(vornek_window_start PUBLIC vornek_common vornek_fmt PkgConfig::STB)
vornek_warnings(vornek_window_start)

set(window_sources
    card_activity.cpp
    card_bluetooth.cpp
    card_device.cpp
    card_identity.cpp
    card_j2534.cpp
    card_reset.cpp
    card_software.cpp
    card_update_banner.cpp
    card_wifi.cpp
    dialog_announcement.cpp
    dialog_confirm.cpp
    dialog_progress.cpp
    dialog_update_offer.cpp
    widgets.cpp
    window_column.cpp
    window_fonts.cpp
    window_frame.cpp
    window_header.cpp
    window_host.cpp
    window_overlay.cpp
    window_run.cpp
    window_style.cpp
    window_vulkan.cpp
)
if(TARGET vornek_app)
    add_library(vornek_window STATIC ${window_sources})
    target_include_directories(vornek_window PUBLIC ${PROJECT_SOURCE_DIR}/config/src
        ${IMGUI_INCLUDEDIR}/backends)
    target_link_libraries(vornek_window PUBLIC vornek_app vornek_window_start
        vornek_window_assets vornek_platform PkgConfig::IMGUI glfw Vulkan::Vulkan)
    vornek_warnings(vornek_window)

    # A windowed program on Windows: no console of its own (attach_console reaches the
    # parent's).
    add_executable(vornek_config WIN32 main.cpp)
    target_link_libraries(vornek_config PRIVATE vornek_window vornek_platform)
    if(TARGET vornek_console)
        target_link_libraries(vornek_config PRIVATE vornek_console)
    endif()
    vornek_warnings(vornek_config)
endif()
