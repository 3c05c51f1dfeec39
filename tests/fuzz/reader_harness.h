// Runs a reader's program entry in-process on one input, as a fuzz target
// does: the bytes go to a scratch file, the entry runs with that file as its
// foreign file, and the program's end (normal or fatal) comes back here
// instead of ending the process, with every kernel state reset afterwards.
#pragma once

#include <unistd.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gfxformat/emit.h"
#include "gfxformat/filter.h"
#include "gfxformat/gfxio.h"
#include "kernel/kernel.h"
#include "platform/dos/dos.h"

namespace fuzzreader {

struct Harness {
    std::jmp_buf landing;
    bool running = false;
    std::string dir;
};
inline Harness harness;

// The program's end: back to the harness. Only plain data lives in the frames
// this leaves, so nothing is left to unwind.
inline void landAtHarness() {
    if (harness.running) std::longjmp(harness.landing, 1);
}

inline void removeScratch() {
    std::remove((harness.dir + "/in.bin").c_str());
    std::remove((harness.dir + "/out.int").c_str());
    ::rmdir(harness.dir.c_str());
}

inline const std::string& scratchDirectory() {
    if (harness.dir.empty()) {
        char name[] = "/tmp/qvx-fuzz-XXXXXX";
        if (!mkdtemp(name)) std::abort();
        harness.dir = name;
        dosAddExitHook(landAtHarness);
        std::atexit(removeScratch);
    }
    return harness.dir;
}

inline void resetAll(void (*resetReader)()) {
    resetKernelState();
    resetGraphicsFileState();
    resetEmitterState();
    resetGraphicsFilterState();
    if (resetReader) resetReader();
}

// Runs entry(argc, argv) on the bytes; answers nothing (a crash or a sanitizer
// report is the finding).
inline void runReader(const uint8_t* data, size_t size, int (*entry)(int, char**), void (*resetReader)()) {
    const std::string& dir = scratchDirectory();
    std::string in = dir + "/in.bin", out = dir + "/out.int";
    std::FILE* f = std::fopen(in.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::string t = "/T=" + out;
    char* argv[] = {const_cast<char*>("reader"), in.data(), t.data(), const_cast<char*>("/N"), nullptr};
    resetAll(resetReader);
    harness.running = true;
    if (setjmp(harness.landing) == 0) entry(4, argv);
    harness.running = false;
    resetAll(resetReader);
    std::remove(out.c_str());
}

}  // namespace fuzzreader
