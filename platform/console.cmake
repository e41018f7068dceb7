# console: command line, parent console and the start-up error box.
target_sources(vornek_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/console_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/console_${VORNEK_OS}.cpp
)
if(WIN32)
    target_link_libraries(vornek_platform PUBLIC shell32 user32)
endif()
