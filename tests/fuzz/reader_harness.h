// Runs a reader's program entry in-process on one input, as a fuzz target
// does: the bytes go to a scratch file, the entry runs with that file as its
// foreign file, and the program's end (normal or fatal) comes back here
// instead of ending the process, with every kernel state reset afterwards.
#pragma once

#include <dirent.h>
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

// Removes every file an input left in the scratch directory (outputs, pass
// files, spills), so that each input starts in an empty one.
inline void clearScratch() {
    if (DIR* d = ::opendir(harness.dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') std::remove((harness.dir + "/" + e->d_name).c_str());
        ::closedir(d);
    }
}

inline void removeScratch() {
    clearScratch();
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

inline void resetAll(void (*resetOwn)()) {
    // Whatever an input left open is closed, so that later inputs get handles.
    for (int h = DOS_FIRST_FILE_HANDLE; h < DOS_MAX_HANDLES; ++h) dosClose(h);
    resetKernelState();
    resetGraphicsFileState();
    resetEmitterState();
    resetGraphicsFilterState();
    if (resetOwn) resetOwn();
}

inline void writeScratch(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

// Each input gets a disk of about 16 MiB: after that many 2048-byte blocks every
// write finds the disk full (the filter ends with its code for that), so a
// small input whose rectangles claim a picture of gigabytes costs seconds, not
// minutes, and no scratch space beyond that.
constexpr uint32_t SCRATCH_DISK_WRITES = 8192;

// Runs body(in, out) with the bytes in the file `in`: every state is reset
// before and after, and the program's end (normal or fatal) lands back here.
// The body's own frame is left by the landing: it must hold nothing that owns
// memory (build strings before the call).
template <typename Body>
void runOnFile(const uint8_t* data, size_t size, void (*resetOwn)(), Body body) {
    const std::string& dir = scratchDirectory();
    std::string in = dir + "/in.bin", out = dir + "/out.int";
    writeScratch(in, data, size);
    resetAll(resetOwn);
    dosTestReset();
    dosTestFailCall(DosCall::Write, SCRATCH_DISK_WRITES, DosFailure::Zero);
    harness.running = true;
    if (setjmp(harness.landing) == 0) body(in, out);
    harness.running = false;
    dosTestReset();
    resetAll(resetOwn);
    clearScratch();
}

// Runs entry(argc, argv) on the bytes as a reader given /T= and /N; answers
// nothing (a crash or a sanitizer report is the finding).
inline void runReader(const uint8_t* data, size_t size, int (*entry)(int, char**), void (*resetReader)()) {
    std::string in = scratchDirectory() + "/in.bin", t = "/T=" + scratchDirectory() + "/out.int";
    char* argv[] = {const_cast<char*>("reader"), in.data(), t.data(), const_cast<char*>("/N"), nullptr};
    runOnFile(data, size, resetReader, [&](const std::string&, const std::string&) { entry(4, argv); });
}

}  // namespace fuzzreader
