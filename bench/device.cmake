# Request round trip over TCP against the simulated unit, beside a raw loopback echo.
if(TARGET vornek_sim AND TARGET vornek_device AND TARGET vornek_tcp)
    vornek_bench(request_roundtrip_bench
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/request_roundtrip_bench.cpp
        LIBS vornek_device vornek_tcp vornek_sim)
endif()
