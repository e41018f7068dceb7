# Receive throughput of the driver library, linked as hosts link it (by its exports).
if(TARGET vornek_j2534 AND TARGET vornek_sim)
    vornek_bench(lib_rx_bench
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/lib_rx_bench.cpp
        LIBS vornek_j2534 vornek_sim)
    target_include_directories(lib_rx_bench PRIVATE ${PROJECT_SOURCE_DIR}/dll/include)
endif()
