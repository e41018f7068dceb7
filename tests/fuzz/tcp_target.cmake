vornek_fuzzer(fuzz_tcp_target SOURCES tcp_target_fuzz.cpp LIBS vornek_tcp)
