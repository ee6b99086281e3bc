/*
 * Routes failed checks to one process-wide handler, held atomically so threads may swap it
 * mid-run.
 */
#include "engine/core/assert.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace engine {

namespace {

void printAndAbort(const char* check, const char* file, int line) {
    std::fprintf(stderr, "quillow: assertion failed: %s (%s:%d)\n", check, file, line);
    std::abort();
}

std::atomic<AssertHandler> handler{nullptr};

}  // namespace

AssertHandler setAssertHandler(AssertHandler h) { return handler.exchange(h); }

void assertFailed(const char* check, const char* file, int line) {
    // Loaded once, so a concurrent setAssertHandler(nullptr) can't slip a null between the test
    // and the call.
    const AssertHandler h = handler.load();
    (h ? h : printAndAbort)(check, file, line);
}

}  // namespace engine
