#pragma once
// A failed property in a fuzz target: print what was expected and abort, so that libFuzzer keeps the
// input and the replay test fails on it. Plain assert() would vanish in a release build.
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                          \
    do {                                                                                          \
        if (!(cond)) {                                                                            \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond);      \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)
