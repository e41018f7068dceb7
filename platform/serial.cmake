# Serial ports and their listing. The Windows files come later; until then a Windows
# build has no serial service.
foreach(src serial_port port_list)
    set(vornek_src ${CMAKE_CURRENT_LIST_DIR}/${src}_${VORNEK_OS}.cpp)
    if(EXISTS ${vornek_src})
        target_sources(vornek_platform PRIVATE ${vornek_src})
    endif()
endforeach()
