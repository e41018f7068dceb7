# elevate: saving the downloaded installer and starting it with administrator rights.
target_sources(vornek_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/elevate_${VORNEK_OS}.cpp)
if(WIN32)
    target_sources(vornek_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/os_error_win32.cpp)
    target_link_libraries(vornek_platform PUBLIC shell32)
endif()
