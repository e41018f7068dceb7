vornek_fuzzer(fuzz_manifest SOURCES manifest_fuzz.cpp LIBS vornek_update)
vornek_warnings(fuzz_manifest)
