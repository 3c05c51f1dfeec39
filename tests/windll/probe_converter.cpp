// A converter for the shell's tests, run inside a library built like the
// filter libraries. What it does is chosen by its /V value (a format name the
// string table does not know reaches it as it is); it answers 0 when what it
// saw was as the shell promises, 16 when not.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "windll/converter.h"
#include "kernel/library_services.h"
#include "kernel/sibling.h"
#include "windll/shell.h"

namespace {

constexpr int WRONG = 16;

std::string tempName() {
    std::string name;
    if (makeTempName(kernelState.options.intermediateName.c_str(), name) != 0) exitFilter(WRONG);
    return name;
}

// The probe's answer in its foreign file, for the test to read.
int answer(const std::string& text) {
    int h = openFile(kernelState.options.foreignFile.c_str(), OPEN_CREATE);
    if (h < 0) return WRONG;
    const bool written = writeFile(h, text.data(), static_cast<uint32_t>(text.size())) ==
                         static_cast<int32_t>(text.size());
    return closeFile(h) == 0 && written ? 0 : WRONG;
}

// The intermediate read to its end, then once more: the end stays the end.
int echoIntermediate(bool makeTemporary) {
    if (makeTemporary) {
        int t = openFile(tempName().c_str(), OPEN_CREATE);
        if (t < 0 || writeFile(t, "scratch", 7) != 7) return WRONG;
    }
    int h = openFile(kernelState.options.intermediateName.c_str(), OPEN_READ);
    if (h < 0) return WRONG;
    std::string bytes;
    char buffer[7];
    int32_t n;
    while ((n = readFile(h, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
    if (n < 0 || readFile(h, buffer, sizeof buffer) != 0) return WRONG;
    closeFile(h);
    return answer(bytes);
}

// The sibling and recogniser cases take their values from the arguments
// after /T=: argv[5] on.
int siblingCase(const std::string& v, int argc, char** argv) {
    auto number = [&](int i) { return i < argc ? static_cast<uint16_t>(std::strtoul(argv[i], nullptr, 10)) : 0; };
    auto text = [&](int i) { return i < argc ? argv[i] : ""; };
    if (v == "find") {
        std::string path(number(7), '\0');
        int rc = findSiblingFilter(path.data(), path.size(), number(5), number(6));
        path.resize(rc == 0 ? std::strlen(path.c_str()) : 0);
        return answer(std::to_string(rc) + " " + path);
    }
    if (v == "check") return answer(std::to_string(checkSiblingLibrary(number(5), number(6))));
    if (v == "sibling" || v == "siblingflag") {
        currentConversion()->subDisplayFlag = v == "siblingflag";
        int rc = callSiblingFilter(number(5), number(6), text(7), text(8), text(9));
        uint32_t first = 0, second = 0;
        readSiblingResult(&first, &second);
        return answer(std::to_string(rc) + " " + std::to_string(first) + " " + std::to_string(second));
    }
    if (v == "recognise") {
        uint16_t result = 0xFFFF;
        uint16_t rc = callRecogniser(text(5), &result);
        return answer(std::to_string(rc) + " " + std::to_string(result));
    }
    return -1;
}

// FILTERRUN cases: the format name cannot reach the probe there, the
// document's name does.
int filterRunCase(const std::string& what) {
    if (what == "frfiles") {
        // Entries 2 to 99 of the host's table take 98 names; the next open fails.
        for (int i = 0; i < 200; ++i) {
            const std::string name = "file" + std::to_string(i);
            int h = openFile(name.c_str(), OPEN_READ);
            if (h < 0) {
                if (i != 98) return WRONG;
                fatalExit(1);
            }
            closeFile(h);
        }
        return WRONG;
    }
    if (what == "frnames") {
        // The table keeps its own copy of a name: the buffer is reused.
        char name[16];
        std::strcpy(name, "first.dat");
        int a = openFile(name, OPEN_READ);
        std::strcpy(name, "other.dat");
        int b = openFile("first.dat", OPEN_READ);
        return a >= 0 && a == b && getFileSize(name) == 0 ? 0 : WRONG;
    }
    if (what == "frseek") {
        // The input's size is asked once; temporaries never exist and are the host's.
        int h = openFile(kernelState.options.intermediateName.c_str(), OPEN_READ);
        if (h < 0 || seekFile(h, 0, 2) != 10 || seekFile(h, -4, 2) != 6 || seekFile(h, -20, 1) != 0) return WRONG;
        const std::string t = tempName();
        int th = openFile(t.c_str(), OPEN_CREATE);
        if (th < 0 || checkFileExists(t.c_str()) == 0 || writeFile(th, "abc", 3) != 3) return WRONG;
        char buffer[4];
        if (readFile(h, buffer, 4) != 4 || std::memcmp(buffer, "0123", 4) != 0) return WRONG;
        return writeFile(th, "def", 3) == 3 ? 0 : WRONG;
    }
    return WRONG;
}

int probe(int argc, char** argv) {
    parseArguments(argc, argv);
    const std::string& v = kernelState.options.variantText;
    const char* intermediate = kernelState.options.intermediateName.c_str();
    if (v == "0") {
        const std::string& document = kernelState.options.foreignFile;
        return filterRunCase(document.substr(document.find_last_of('/') + 1));
    }
    if (v == "echo" || v == "echotemp") return echoIntermediate(v == "echotemp");
    if (int rc = siblingCase(v, argc, argv); rc != -1) return rc;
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
