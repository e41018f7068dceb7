# TCP sockets. The Windows file comes later; it will also link ws2_32.
set(vornek_src ${CMAKE_CURRENT_LIST_DIR}/tcp_socket_${VORNEK_OS}.cpp)
if(EXISTS ${vornek_src})
    target_sources(vornek_platform PRIVATE ${vornek_src})
endif()
