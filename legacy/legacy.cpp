#include "legacy/legacy.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "kernel/kernel.h"
#include "kernel/vbuf.h"
#include "platform/dos/dos.h"

namespace {

constexpr size_t LEGACY_OVERHEAD = 108;

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

std::string cut(const char* text, size_t area) {
    size_t n = std::strlen(text);
    return std::string(text, std::min(n, area - 1));
}

// The end of every run: outside link mode the exit code; in link mode the code
// goes to the parent's result word (success as 99) and the exit code is 0.
[[noreturn]] void endLegacyProgram(int code) {
    if (kernelState.options.linkMode) {
        uint16_t word = code == 0 ? LEGACY_LINK_SUCCESS : static_cast<uint16_t>(code);
        storeLinkResultWord(word);
        dosTerminate(0);
    }
    dosTerminate(code);
}

}  // namespace

void startLegacyKernel() {
    kernelState.release.legacy = true;
    kernelState.release.endProgram = endLegacyProgram;
    kernelState.options.intermediateName = "KVB99INT.TMP";
    kernelState.options.exceptionListName = "EXCEPT.LST";
    virtualBuffers.allocate = allocateVirtualBufferLegacy;
}

void terminateFilter(int code) { exitFilter(code); }

int allocateVirtualBufferLegacy(size_t size) {
    return allocateVirtualBufferArea(size, LEGACY_OVERHEAD, LEGACY_VIRTUAL_BUFFERS);
}

void showVersionLegacy() {
    printText("\n\r\n\rSource Control Version: Converter Code = 5.2.");
    printText("4");
    printText(", Common Code = ");
    printText("39");
    printText(".\n\r\n\r");
}

uint16_t parseOptionLegacy(const char* argument) {
    const char* p = optionLetter(argument);
    if (p == nullptr) return 0;
    KernelOptions& o = kernelState.options;
    const char letter = upper(*p);
    const char* rest = p + 1;
    switch (letter) {
    case 'B':
        return OPT_BASE;
    case 'C':
        return readOptionFile(rest[0] == '=' ? rest + 1 : rest, parseOptionLegacy);
    case 'F':
        o.fText = rest;
        o.fTextGiven = true;
        return 0;
    case 'G':
        if (rest[0] == '1') {
            kernelState.graphicsOptionFlags = 0;
            o.g1Flag = 1;
        }
        return 0;
    case 'I':
        // The display moves to the caller's fixed rows.
        kernelState.optionFlags = static_cast<uint16_t>((kernelState.optionFlags & ~OPT_BASE) | OPT_FIXED_DISPLAY);
        return 0;
    case 'L':
        if (rest[0] == '=') parseLinkPointers(rest + 1);
        return 0;  // then as /W, which has no effect here
    case 'W':
        return 0;
    case 'N':
        if (upper(rest[0]) == 'R') {
            o.rText = cut(rest + 1, R_AREA);
            return OPT_NR_TEXT;
        }
        return OPT_QUIET;
    case 'P':
        if (rest[0] == '\0') return OPT_PERCENT_DISPLAY;
        if (upper(rest[0]) == 'C') return OPT_EXCEPTION_LIST | OPT_INLINE_EXCEPTIONS;
        if (upper(rest[0]) == 'E') {
            if (rest[1] == '=') o.exceptionListName = cut(rest + 2, NAME_AREA);
            return OPT_EXCEPTION_LIST;
        }
        return 0;
    case 'R':
        o.rText = cut(rest, R_AREA);
        return OPT_R_TEXT;
    case 'S':
        startOptionList('S', rest);
        return 0;
    case 'T':
        // The name is the text after "T="; a /T without '=' names nothing.
        if (rest[0] == '=') o.intermediateName = cut(rest + 1, LEGACY_NAME_AREA);
        return 0;
    case 'V':
        o.variantText = std::string(rest, std::min(std::strlen(rest), LEGACY_VARIANT_MAX));
        return 0;
    case 'X':
        startOptionList('X', rest);
        return 0;
    case 'Z':
        showVersionLegacy();
        terminateFilter(0);
    default:
        return 0;
    }
}

int parseArgumentsLegacy(int argc, char** argv) {
    KernelOptions& o = kernelState.options;
    kernelState.optionFlags = OPT_BASE;
    int first = 2;
    o.foreignFile.clear();
    if (argc >= 2 && argv[1]) {
        const char* a = argv[1];
        // Also parsed as an option when it begins with '/' or '-' (an absolute
        // path does); an option file in its place leaves no foreign file.
        if (a[0] == '/' || a[0] == '-') first = 1;
        if (!(first == 1 && (a[1] == 'C' || a[1] == 'c') && a[2] == '=')) o.foreignFile = a;
    }
    for (int i = first; i < argc; ++i) kernelState.optionFlags |= parseOptionLegacy(argv[i]);
    kernelState.continuation = Continuation::None;
    if (o.linkMode) o.intermediateName = linkSinkName(o.intermediateName);
    return 0;
}
