// libFuzzer entry for the framework chunk and its effect block: every input
// goes through the round trip of tests/fuzz/chunk_round_trip.h on two
// instances that live for the whole run. A failed check aborts, so libFuzzer
// keeps the input as a reproducer, like a sanitizer report does.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "tests/fuzz/chunk_round_trip.h"

namespace {
zqfuzz::RoundTrip* trip = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    try {
        trip = new zqfuzz::RoundTrip();  // kept to the end: the instances are long-lived
    } catch (const std::exception& e) {
        std::fprintf(stderr, "chunk fuzzer: no instances: %s\n", e.what());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string fault = trip->run(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "chunk round trip: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
