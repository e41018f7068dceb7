# TCP sockets; on Windows through WinSock.
set(vornek_src ${CMAKE_CURRENT_LIST_DIR}/tcp_socket_${VORNEK_OS}.cpp)
if(EXISTS ${vornek_src})
    target_sources(vornek_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tcp_socket.cpp ${vornek_src})
endif()
if(WIN32)
    target_sources(vornek_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/os_error_win32.cpp)
    target_link_libraries(vornek_platform PUBLIC ws2_32)
endif()
