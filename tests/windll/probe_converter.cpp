// A converter for the shell's tests, run inside a library built like the
// filter libraries. What it does is chosen by its /V value (a format name the
// string table does not know reaches it as it is); it answers 0 when what it
// saw was as the shell promises, 16 when not.
#include <cstring>
#include <string>

#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "windll/converter.h"
#include "kernel/library_services.h"

namespace {

constexpr int WRONG = 16;

std::string tempName() {
    std::string name;
    if (makeTempName(kernelState.options.intermediateName.c_str(), name) != 0) exitFilter(WRONG);
    return name;
}

int probe(int argc, char** argv) {
    parseArguments(argc, argv);
    const std::string& v = kernelState.options.variantText;
    const char* intermediate = kernelState.options.intermediateName.c_str();
    if (v == "steps60") {
        dllProgressStart();
        for (int i = 0; i < 60; ++i) dllProgressStep();
        dllProgressFinish();
        return 0;
    }
    if (v == "open26") {
        // Host handles: 25 slots (temporaries, which have room for 40).
        int opened = 0;
        for (int i = 0; i < 26; ++i)
            if (openFile(tempName().c_str(), OPEN_CREATE) >= 0) ++opened;
        return opened == 25 ? 0 : WRONG;
    }
    if (v == "temps41") {
        // 40 temporaries are registered; the 41st is refused. None is closed here.
        int opened = 0;
        for (int i = 0; i < 41; ++i)
            if (openFile(tempName().c_str(), OPEN_CREATE) >= 0) ++opened;
        return opened == 40 ? 0 : WRONG;
    }
    if (v == "modes34") {
        // Without block streaming the intermediate opens as a file in modes 3 and 4.
        int h = openFile(intermediate, OPEN_READ_WRITE);
        if (h < 0 || h == 999 || writeFile(h, "ab", 2) != 2 || closeFile(h) != 0) return WRONG;
        const uint32_t size = getFileSize(intermediate);
        h = openFile(intermediate, OPEN_APPEND);
        if (h < 0 || h == 999 || seekFile(h, 0, 1) != static_cast<int32_t>(size)) return WRONG;
        return writeFile(h, "c", 1) == 1 && closeFile(h) == 0 ? 0 : WRONG;
    }
    if (v == "read") {
        // A host read that is refused, or answers more than asked, reads nothing.
        int h = openFile(intermediate, OPEN_READ);
        char buffer[64];
        if (h < 0) return WRONG;
        return readFile(h, buffer, sizeof buffer) == -1 ? 0 : WRONG;
    }
    if (v == "arguments") {
        // The extra arguments follow /T=; the one naming subdisp is hidden.
        bool hidden = false;
        for (int i = 0; i < argc; ++i) {
            if (std::strcmp(argv[i], "//***") == 0) hidden = true;
            for (const char* p = argv[i]; *p; ++p)
                if (strncasecmp(p, "subdisp", 7) == 0) return WRONG;
        }
        return hidden && argc == 7 && std::strncmp(argv[4], "/T=", 3) == 0 ? 0 : WRONG;
    }
    if (v == "deleteopen") {
        // A temporary deleted while open is still closed at the end.
        const std::string name = tempName();
        if (openFile(name.c_str(), OPEN_CREATE) < 0) return WRONG;
        deleteFile(name.c_str());
        return 0;
    }
    if (v == "fatal4") {
        int h = openFile(tempName().c_str(), OPEN_CREATE);
        if (h < 0) return WRONG;
        fatalExit(EXIT_WARNING);  // a warning: the run goes on
        allocTracked(100);        // left for the exit landing
        fatalExit(EXIT_WRITE_ERROR);
        return WRONG;
    }
    if (v == "fresh") {
        // Every conversion starts from the initial values, whatever the last one left.
        if (firstErrorCode != 0 || trackedBlockCount() != 0) return WRONG;
        firstErrorCode = 7;
        allocTracked(10);
        return 0;
    }
    return WRONG;
}

}  // namespace

int startSunWriter(int argc, char** argv) { return probe(argc, argv); }
int startSunReader(int argc, char** argv) { return probe(argc, argv); }
