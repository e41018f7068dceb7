# module_path: the file that holds the driver library's code.
target_sources(vornek_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/module_path_${VORNEK_OS}.cpp)
target_link_libraries(vornek_platform PUBLIC ${CMAKE_DL_LIBS})
