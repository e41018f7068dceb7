vornek_bench(decoder_bench
    SOURCES decoder_bench.cpp
    LIBS vornek_protocol)
