// Command line, options and option files.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "kernel/kernel.h"
#include "platform/dos/dos.h"

namespace {

KernelOptions& opts() { return kernelState.options; }

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Case-insensitive test that text starts with word (word in upper case).
bool startsWith(const char* text, const char* word) {
    for (; *word; ++text, ++word)
        if (*text == '\0' || upper(*text) != *word) return false;
    return true;
}

// The C run time's string-to-integer rule in a 16-bit int: blanks, a sign,
// digits; the value wraps as the 16-bit accumulator did.
int16_t toInt16(const char* s) {
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f') ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = (*s++ == '-');
    uint16_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) v = static_cast<uint16_t>(v * 10u + static_cast<unsigned>(*s - '0'));
    if (negative) v = static_cast<uint16_t>(0u - v);
    return static_cast<int16_t>(v);
}

// Plain unsigned digits, 16-bit; *end is left behind the last digit.
uint16_t digitsUnsigned(const char* s, const char** end) {
    uint16_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) v = static_cast<uint16_t>(v * 10u + static_cast<unsigned>(*s - '0'));
    if (end) *end = s;
    return v;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Eight hex digits as the four bytes of a far address in memory order: offset
// low, offset high, segment low, segment high. A non-hex character or a lone
// last digit ends the field; unfilled bytes stay 0.
FarAddress hexPairsAddress(const char* text) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        int hi = hexValue(text[0]);
        if (hi < 0) break;
        int lo = hexValue(text[1]);
        if (lo < 0) break;
        bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
        text += 2;
    }
    FarAddress a;
    a.offset = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    a.segment = static_cast<uint16_t>(bytes[2] | (bytes[3] << 8));
    return a;
}

std::string cut(const char* text, size_t area) {
    size_t n = std::strlen(text);
    return std::string(text, n < area - 1 ? n : area - 1);
}

// The text after the first '=' at or behind p; null when there is none.
const char* afterEquals(const char* p) {
    const char* eq = std::strchr(p, '=');
    return eq ? eq + 1 : nullptr;
}

uint16_t parseC(const char* rest) {
    if (startsWith(rest, "P")) {
        // The decimal digits right after CP; out of 100..9999 leaves it unset.
        const char* p = rest + 1;
        uint32_t v = 0;
        bool any = false;
        for (; *p >= '0' && *p <= '9'; ++p) {
            any = true;
            if (v <= 99999) v = v * 10 + static_cast<uint32_t>(*p - '0');
        }
#ifndef QUORVEX_LIBRARY_BUILD
        if (any && v >= 100 && v <= 9999) opts().codePage = static_cast<int16_t>(v);
#else
        (void)any;  // a library takes the keyboard's code page
#endif
        return 0;
    }
    if (startsWith(rest, "DC")) {
        kernelState.graphicsOptionFlags |= GOPT_CDC;
        return 0;
    }
    const char* name = rest[0] == '=' ? rest + 1 : rest;
    return readOptionFile(name);
}

uint16_t parseG(const char* rest) {
    uint16_t& g = kernelState.graphicsOptionFlags;
    KernelOptions& o = opts();
    if (rest[0] == '1') {
        g = 0;
        o.g1Flag = 1;
    } else if (startsWith(rest, "D")) {
        g |= GOPT_KEEP_TEMP_FILES;
    } else if (startsWith(rest, "EX")) {
        o.parentResult = parseParentResultAddress(rest + 2);
    } else if (startsWith(rest, "ER")) {
        g |= GOPT_GER;
    } else if (startsWith(rest, "S")) {
        const char* p;
        o.gsFirst = digitsUnsigned(rest + 1, &p);
        o.gsSecond = *p ? digitsUnsigned(p + 1, nullptr) : 0;
    } else if (startsWith(rest, "TF")) {
        o.gtfNumber = toInt16(rest + 2);
    } else if (startsWith(rest, "RAP")) {
        if (const char* t = afterEquals(rest + 3)) {
            o.grapText = t;
            o.grapTextGiven = true;
        }
    } else if (startsWith(rest, "RR")) {
        g |= GOPT_GRR;
    } else if (startsWith(rest, "RER")) {
        g |= GOPT_GRER;
    } else if (startsWith(rest, "RE")) {
        g |= GOPT_GRE;
    } else if (startsWith(rest, "VX")) {
        g |= GOPT_GVX;
    } else if (startsWith(rest, "VR")) {
        g |= GOPT_GVR;
        if (upper(rest[2]) == 'H') g |= GOPT_GVRH;
    } else if (startsWith(rest, "X")) {
        g |= GOPT_GX;
    } else if (startsWith(rest, "I=")) {
        o.pictureRecord = hexPairsAddress(rest + 2);
    }
    return 0;
}

uint16_t parseLetter(char letter, const char* rest) {
    KernelOptions& o = opts();
    switch (letter) {
    case 'A':
        return OPT_A;
    case 'B':
        if (startsWith(rest, "T")) return 0;
        if (startsWith(rest, "P")) {
            if (rest[1] == '=') o.bpNumber = toInt16(rest + 2);
            return 0;
        }
        return OPT_BASE;
    case 'C':
        return parseC(rest);
    case 'D':
        if (startsWith(rest, "T")) o.dtSetting = 0;
        return 0;
    case 'E':
        if (startsWith(rest, "RR")) {
            if (const char* t = afterEquals(rest + 2)) {
                o.errorPath = t;
                o.errorPathGiven = true;
            }
        } else if (rest[0] == '=') {
            o.eText = cut(rest + 1, NAME_AREA);
        }
        return 0;
    case 'F':
        o.fText = rest;
        o.fTextGiven = true;
        return 0;
    case 'G':
        return parseG(rest);
    case 'I':
        if (startsWith(rest, "F")) return OPT_IF;
        if (startsWith(rest, "N")) {
            if (rest[1] != '\0' && rest[2] == '=') {
                o.inNumber = toInt16(rest + 3);
                return OPT_NUMBER_GIVEN;
            }
            return 0;
        }
        return OPT_FIXED_DISPLAY;
    case 'L':
#ifndef QUORVEX_LIBRARY_BUILD  // a library has no link mode
        if (rest[0] == '=') parseLinkPointers(rest + 1);
#endif
        return 0;
    case 'M':
        if (startsWith(rest, "Z")) o.mzText = cut(rest + 1, MZ_AREA);
        return 0;
    case 'N':
        if (startsWith(rest, "R")) {
            o.rText = cut(rest + 1, R_AREA);
            return OPT_NR_TEXT;
        }
        return OPT_QUIET;
    case 'O': {
        uint8_t& m = kernelState.outputModeByte;
        if (startsWith(rest, "O")) m = static_cast<uint8_t>((m & ~7) | 1);
        else if (startsWith(rest, "N")) m = static_cast<uint8_t>((m & ~7) | 2);
        else if (startsWith(rest, "P")) m = static_cast<uint8_t>((m & ~7) | 4);
        else if (startsWith(rest, "D")) m = static_cast<uint8_t>(m | 8);
        else if (startsWith(rest, "U") && rest[1] && rest[2] && rest[3] == '=') {
            o.ouNumber = toInt16(rest + 4);
            return OPT_NUMBER_GIVEN;
        }
        return 0;
    }
    case 'P':
        if (rest[0] == '\0') return OPT_PERCENT_DISPLAY;
        if (startsWith(rest, "C")) return OPT_EXCEPTION_LIST | OPT_INLINE_EXCEPTIONS;
        if (startsWith(rest, "E")) {
            if (rest[1] == '=') o.exceptionListName = cut(rest + 2, NAME_AREA);
            return OPT_EXCEPTION_LIST;
        }
        if (startsWith(rest, "ID=")) {
            o.pidNumber = toInt16(rest + 3);
            return 0;
        }
        return 0;  // /Ppicture=path is accepted and does nothing; other rests too
    case 'Q':
        o.qNumber = toInt16(rest);
        return 0;
    case 'R':
        if (startsWith(rest, "L=")) {
            o.dependentLogPath = rest + 2;
            o.dependentLogGiven = true;
            return 0;
        }
        if (startsWith(rest, "F")) {
            if (rest[1] == '=') o.derivedDir = rest + 2;
            o.derivedFlag = 1;
            return 0;
        }
        if (startsWith(rest, "UL")) {
            if (const char* t = afterEquals(rest + 2)) {
                o.rulText = t;
                o.rulTextGiven = true;
            }
            return 0;
        }
        o.rText = cut(rest, R_AREA);
        return OPT_R_TEXT;
    case 'S':
        if (startsWith(rest, "ET") && rest[2] != '\0' && upper(rest[3]) == 'P') {
            const char* t = afterEquals(rest + 4);
            if (t && upper(*t) == 'A') kernelState.setup.setupMode = 2;
            return 0;
        }
        startOptionList('S', rest);
        return 0;
    case 'T':
        if (rest[0] == '=') {
            o.intermediateName = cut(rest + 1, NAME_AREA);
            return 0;
        }
        if (startsWith(rest, "W")) return OPT_SPINNER;
        return 0;
    case 'V':
        o.variantText = std::string(rest, std::min(std::strlen(rest), VARIANT_MAX));
        return 0;
    case 'X':
        startOptionList('X', rest);
        return 0;
    case 'Z':
#ifdef QUORVEX_LIBRARY_BUILD  // nothing to show a version on
        return 0;
#else
        showVersion();
        exitFilter(0);
#endif
    default:
        return 0;
    }
}

// The directory part of a path: up to and including the last '\', else the
// last '/', else the last ':'; empty when there is none.
std::string linkDirectory(const std::string& name) {
    size_t p = name.rfind('\\');
    if (p == std::string::npos) p = name.rfind('/');
    if (p == std::string::npos) p = name.rfind(':');
    return p == std::string::npos ? std::string() : name.substr(0, p + 1);
}

}  // namespace

void startOptionList(char letter, const char* text) {
    KernelOptions& o = opts();
    bool s = letter == 'S';
    if (std::strlen(text) < (s ? 2u : 3u)) return;  // too short: kept nowhere, nothing continues
    (s ? o.sList : o.xList) = text;
    (s ? o.sListGiven : o.xListGiven) = true;
    kernelState.continuation = s ? Continuation::SList : Continuation::XList;
}

bool continueOptionList(const char* argument) {
    if (kernelState.continuation == Continuation::None) return false;
    if (*argument == '\0') return true;
    KernelOptions& o = opts();
    std::string& list = kernelState.continuation == Continuation::SList ? o.sList : o.xList;
    list += ' ';
    list += argument;
    return true;
}

std::string linkSinkName(const std::string& intermediateName) {
    return linkDirectory(intermediateName) + "viewer.on";
}

const char* optionLetter(const char* argument) {
    if (argument == nullptr) return nullptr;
    const char* p = argument;
    while (*p == ' ') ++p;
    bool marked = (*p == '/' || *p == '-');
    if (marked) ++p;
    if (!marked && continueOptionList(p)) return nullptr;
    kernelState.continuation = Continuation::None;
    return *p == '\0' ? nullptr : p;
}

uint16_t parseOption(const char* argument) {
    const char* p = optionLetter(argument);
    return p ? parseLetter(upper(*p), p + 1) : 0;
}

const char* nextTextLine(const char* position, const char* end, char* line) {
    size_t n = 0;
    while (position < end && *position != '\r' && *position != '\n' && *position != '\0') {
        if (n < OPTION_LINE_AREA - 1) line[n++] = *position;
        ++position;
    }
    line[n] = '\0';
    while (position < end && (*position == '\r' || *position == '\n' || *position == '\0')) ++position;
    return position;
}

uint16_t readOptionFile(const char* name) { return readOptionFile(name, parseOption); }

uint16_t readOptionFile(const char* name, uint16_t (*parser)(const char* line)) {
    if (kernelState.optionFileDepth >= OPTION_FILE_DEPTH_MAX) return 0;
    uint32_t size = 0;
    // Missing, empty or not a regular file: not opened (a FIFO cannot hang us).
    if (dosFindFirst(name, &size) != 0 || size == 0 || size > OPTION_FILE_MAX) return 0;
    char* text = static_cast<char*>(allocTracked(size_t(size) + 10));
    if (text == nullptr) return 0;
    int h = dosOpenRead(name);
    if (h < 0) {
        freeTracked(text);
        return 0;
    }
    size_t got = 0;
    while (got < size) {
        int32_t r = dosRead(h, text + got, size - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    dosClose(h);
    if (got < size) {
        freeTracked(text);
        return 0;
    }
    size_t length = size;
    if (const void* eof = std::memchr(text, 0x1A, length))
        length = static_cast<size_t>(static_cast<const char*>(eof) - text);
    text[length] = '\r';
    text[length + 1] = '\n';
    text[length + 2] = '\0';
    const char* end = text + length + 3;

    char* line = static_cast<char*>(allocTracked(OPTION_LINE_AREA));
    if (line == nullptr) {
        freeTracked(text);
        return 0;
    }
    ++kernelState.optionFileDepth;
    uint16_t result = 0;
    const char* p = text;
    while (p < end && *p == ' ') ++p;
    while (p < end) {
        p = nextTextLine(p, end, line);
        result |= parser(line);
    }
    --kernelState.optionFileDepth;
    freeTracked(line);
    freeTracked(text);
    return result;
}

int parseArguments(int argc, char** argv) {
    KernelOptions& o = opts();
    kernelState.setup = SetupRecord{};
    int first = 2;
    if (argc >= 1 && argv[0]) o.programPath = argv[0];
    o.foreignFile.clear();
    if (argc >= 2 && argv[1]) {
        const char* a = argv[1];
        // An option file in the foreign file's place is read as options, and the
        // filter has no foreign file: a writer must never create or delete the
        // option file under its own name.
        if ((a[0] == '/' || a[0] == '-') && (a[1] == 'C' || a[1] == 'c') && a[2] == '=')
            first = 1;
        else
            o.foreignFile = argv[1];
    }
    kernelState.optionFlags = OPT_BASE;
    for (int i = first; i < argc; ++i) kernelState.optionFlags |= parseOption(argv[i]);
    kernelState.continuation = Continuation::None;
    if (o.linkMode) o.intermediateName = linkSinkName(o.intermediateName);
    return 0;
}

FarAddress parseFarAddress(const char* text, size_t length) {
    FarAddress a;
    uint16_t number = 0;
    for (size_t i = 0; i < length && i < 9 && text[i] != '\0'; ++i) {
        char c = text[i];
        int h = hexValue(c);
        if (h >= 0) {
            number = static_cast<uint16_t>(number * 16u + static_cast<unsigned>(h));
        } else if (c == ':') {
            a.segment = number;
            number = 0;
        }
    }
    a.offset = number;
    return a;
}

void parseLinkPointers(const char* value) {
    KernelOptions& o = opts();
    o.linkMode = true;
    kernelState.optionFlags |= OPT_QUIET;
    size_t n = std::strlen(value);
    o.link = LinkCallbacks{};
    if (n > 0) o.link.blockCallback = parseFarAddress(value, n);
    if (n > 10) o.link.terminateAddress = parseFarAddress(value + 10, n - 10);
    if (n > 20) o.link.resultWord = parseFarAddress(value + 20, n - 20);
}

FarAddress parseParentResultAddress(const char* text) { return hexPairsAddress(text); }

int answerModuleQuery(const char* argument, const char* formatName) {
#ifdef QUORVEX_LIBRARY_BUILD  // a library conversion never ends at the query
    (void)argument;
    (void)formatName;
    return 0;
#endif
    if (argument == nullptr || argument[0] != '?') return 0;
    printText("QUORVEX Module = ");
    printText(formatName);
    return -1;
}

void printText(const char* text) {
    for (; *text; ++text) dosConsoleOutput(static_cast<uint8_t>(*text));
}

void showVersion() {
    printText("\n\r\n\rSource Control Version: Converter Code = 7.2.");
    printText(kernelState.identity.converterRevision);
    printText("\n\rCommon Code = ");
    printText(kernelState.identity.commonRevision);
    printText("\n\rKernel Code = ");
    printText(KERNEL_REVISION);
    printText(".\n\r\n\r");
}

SetupRecord* getSetupRecord() { return &kernelState.setup; }

int makeDerivedPath(const char* foreignPath, const char* name, std::string& output) {
    const KernelOptions& o = opts();
    auto lastSeparator = [](const std::string& s, bool slashes) {
        size_t p = std::string::npos;
        for (size_t i = 0; i < s.size(); ++i)
            if (s[i] == '\\' || s[i] == '/' || (!slashes && s[i] == ':')) p = i;
        return p;
    };
    std::string n = name ? name : "";
    if (!o.derivedFlag) {
        output = n;
        return 0;
    }
    std::string dir;
    if (!o.derivedDir.empty()) {
        dir = o.derivedDir;
        char last = dir.back();
        if (last != '\\' && last != '/' && last != ':') dir += '\\';
    } else {
        std::string f = foreignPath ? foreignPath : "";
        size_t p = lastSeparator(f, true);
        if (p == std::string::npos) p = f.rfind(':');
        dir = p == std::string::npos ? std::string() : f.substr(0, p + 1);
    }
    size_t b = lastSeparator(n, false);
    output = dir + (b == std::string::npos ? n : n.substr(b + 1));
    return 0;
}
