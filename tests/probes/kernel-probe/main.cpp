// kernel-probe: a filter-shaped test program on the kernel alone. The first
// character of its /V text picks what it does.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernel/kernel.h"
#include "kernel/vbuf.h"

namespace {

void printLine(const std::string& s) {
    printText(s.c_str());
    printText("\n");
}

std::string hex4(uint16_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v);
    return b;
}

std::string far(const FarAddress& a) { return hex4(a.segment) + ":" + hex4(a.offset); }
std::string farOrNone(const FarAddress& a) { return a.isNull() ? "none" : far(a); }

void printSettings() {
    const KernelState& k = kernelState;
    const KernelOptions& o = k.options;
    char b[16];
    std::snprintf(b, sizeof b, "0x%04x", k.optionFlags);
    printLine(std::string("flags=") + b);
    std::snprintf(b, sizeof b, "0x%04x", k.graphicsOptionFlags);
    printLine(std::string("gflags=") + b);
    auto num = [](const char* key, long v) { printLine(std::string(key) + "=" + std::to_string(v)); };
    auto txt = [](const char* key, const std::string& v) { printLine(std::string(key) + "=" + v); };
    num("omode", k.outputModeByte);
    txt("int", o.intermediateName);
    txt("exc", o.exceptionListName);
    num("cp", o.codePage);
    txt("v", o.variantText);
    txt("s", o.sList);
    txt("x", o.xList);
    num("bp", o.bpNumber);
    num("dt", o.dtSetting);
    txt("e", o.eText);
    txt("err", o.errorPath);
    txt("f", o.fText);
    num("g1", o.g1Flag);
    txt("gs", std::to_string(o.gsFirst) + "," + std::to_string(o.gsSecond));
    num("gtf", o.gtfNumber);
    txt("grap", o.grapText);
    txt("gi", farOrNone(o.pictureRecord));
    txt("gex", farOrNone(o.parentResult));
    num("in", o.inNumber);
    num("ou", o.ouNumber);
    txt("mz", o.mzText);
    txt("r", o.rText);
    num("pid", o.pidNumber);
    num("q", o.qNumber);
    txt("rul", o.rulText);
    txt("rl", o.dependentLogPath);
    txt("rf", o.derivedDir);
    num("rfflag", o.derivedFlag);
    if (o.linkMode)
        txt("link", "1," + far(o.link.blockCallback) + "," + far(o.link.terminateAddress) + "," +
                        far(o.link.resultWord));
    else
        txt("link", "0");
    num("setup", k.setup.setupMode);
    txt("prog", o.programPath);
    txt("foreign", o.foreignFile);
}

// f<c>,<c>,...: fatalExit with each code, reporting the calls that return.
void fatalCodes(const std::string& list) {
    size_t p = 0;
    while (p < list.size()) {
        size_t comma = list.find(',', p);
        std::string item = list.substr(p, comma == std::string::npos ? std::string::npos : comma - p);
        int code = std::atoi(item.c_str());
        int r = fatalExit(code);
        (void)r;
        printLine("returned=" + std::to_string(code) + " has=" + std::to_string(hasErrorCode()) +
                  " first=" + std::to_string(firstErrorCode));
        if (comma == std::string::npos) break;
        p = comma + 1;
    }
}

// b<n> / m<n>: n bytes through a virtual buffer of size 100, as a stack and as
// a queue.
void virtualBufferRun(const std::string& count, bool smallModel) {
    if (smallModel) setSmallModelKernel(true);
    long n = std::atol(count.c_str());
    int vb = createVirtualBuffer(100);
    if (vb < 0) {
        printLine("create=failed");
        return;
    }
    // A fixed pseudo-random sequence.
    std::string bytes(static_cast<size_t>(n > 0 ? n : 0), '\0');
    uint32_t seed = 1;
    for (char& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    auto at = [&](long i) { return static_cast<uint8_t>(bytes[static_cast<size_t>(i)]); };
    for (long i = 0; i < n; ++i) pushVirtualByte(at(i), vb);
    bool stack = true;
    for (long i = n - 1; i >= 0; --i)
        if (popVirtualByte(vb) != at(i)) stack = false;
    if (popVirtualByte(vb) != -1) stack = false;
    for (long i = 0; i < n; ++i) pushVirtualByte(at(i), vb);
    bool queue = true;
    for (long i = 0; i < n; ++i)
        if (readVirtualByte(vb) != at(i)) queue = false;
    if (readVirtualByte(vb) != -1) queue = false;
    printLine("area=" + std::to_string(getVirtualBufferArea(vb)) + " stack=" + (stack ? "ok" : "bad") +
              " queue=" + (queue ? "ok" : "bad"));
    deleteVirtualBuffer(vb);
}

int probeEntry(int argc, char** argv) {
    parseArguments(argc, argv);
    if (answerModuleQuery(argc > 1 ? argv[1] : "", "Kernel probe")) return 0;
    const std::string& v = kernelState.options.variantText;
    char action = v.empty() ? 'd' : v[0];
    switch (action) {
    case 'f':
        fatalCodes(v.substr(1));
        return 0;
    case 'b':
    case 'm':
        virtualBufferRun(v.substr(1), action == 'm');
        return 0;
    default:
        printSettings();
        return 0;
    }
}

}  // namespace

int main(int argc, char** argv) { exitFilter(probeEntry(argc, argv)); }
