# The program's state and logic without the window: App, actions, unit reading, the
# worker jobs and their channel, and the installer self-update.
add_library(vornek_app STATIC
    app.cpp
    app_actions.cpp
    app_dialogs.cpp
    app_update.cpp
    palette.cpp
    settings.cpp
    system_seams.cpp
    unit_reading.cpp
    workers.cpp
    ${PROJECT_SOURCE_DIR}/config/src/update/installer.cpp
)
target_include_directories(vornek_app PUBLIC ${PROJECT_SOURCE_DIR}/config/src)
target_link_libraries(vornek_app PUBLIC vornek_device_update vornek_unit vornek_update
    vornek_link vornek_platform vornek_protocol vornek_common vornek_fmt)
vornek_warnings(vornek_app)
