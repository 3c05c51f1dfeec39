// kernel-probe: a filter-shaped test program on the kernel alone. The first
// character of its /V text picks what it does: d (default) the settings, f the
// fatal exit, w and r a document writer and reader through the conversion stream,
// u take-backs on an output-only stream, t temporary names, s a sibling filter,
// k the recogniser, g and i what a child stores in its parent's memory. In link
// mode (/L=) r and q hand their blocks to the parent.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/vbuf.h"
#include "kernel/progress.h"
#include "kernel/sibling.h"
#include "kernel/stream.h"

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

constexpr uint32_t PROBE_BLOCK = 4096;

// The fatal code after a copy action's letter, or 0 when none is given.
int codeAfter(const std::string& v) { return v.size() > 1 ? std::atoi(v.c_str() + 1) : 0; }

// Copies the stream's input to its output, byte by byte.
void copyThroughStream(int in, int out) {
    int r = openStream(in, out, PROBE_BLOCK);
    if (r != 0) fatalExit(r);
    for (int b; (b = getByte()) != -1;) putByte(b);
}

// w[code]: a document writer from the intermediate into argv[1]; r[code]: a
// reader from argv[1] into the intermediate. The writer deletes its input.
int copyConversion(bool writer, int code) {
    const KernelOptions& o = kernelState.options;
    const char* source = writer ? o.intermediateName.c_str() : o.foreignFile.c_str();
    const char* destination = writer ? o.foreignFile.c_str() : o.intermediateName.c_str();
    startProgress(getFileSize(source), writer ? PROGRESS_WRITER : PROGRESS_READER);
    int in = openFile(source, OPEN_READ);
    if (in < 0) return 1;
    int out = openFile(destination, OPEN_CREATE);
    if (out < 0) return 3;
    copyThroughStream(in, out);
    if (code) fatalExit(code);
    closeStream();
    closeFile(in);
    closeFile(out);
    if (writer) deleteFile(source);
    finishProgress();
    return 0;
}

// u<n>,<k>,<m>: puts n bytes, takes k back, puts m more, on an output-only stream.
int takeBack(const std::string& args) {
    long n = 0, k = 0, m = 0;
    if (std::sscanf(args.c_str(), "%ld,%ld,%ld", &n, &k, &m) != 3 || n < 0 || k < 0 || m < 0) return 1;
    int out = openFile(kernelState.options.foreignFile.c_str(), OPEN_CREATE);
    if (out < 0) return 3;
    int r = openStream(-1, out, PROBE_BLOCK);
    if (r != 0) fatalExit(r);
    for (long i = 0; i < n; ++i) putByte(static_cast<int>(i % 251));
    long bad = -1;
    for (long i = 0; i < k; ++i) {
        int want = i < n ? static_cast<int>((n - 1 - i) % 251) : -1;
        if (unputByte() != want && bad < 0) bad = i;
    }
    for (long j = 0; j < m; ++j) putByte(static_cast<int>((7 * j + 3) % 256));
    closeStream();
    closeFile(out);
    printLine(bad < 0 ? std::string("taken=ok") : "taken=bad " + std::to_string(bad));
    return 0;
}

// q[code]: a reader that queues every input byte in a virtual buffer of size
// 100 before it writes them out.
int queuedReader(int code) {
    const KernelOptions& o = kernelState.options;
    const char* foreign = o.foreignFile.c_str();
    startProgress(getFileSize(foreign), PROGRESS_READER);
    int in = openFile(foreign, OPEN_READ);
    if (in < 0) return 1;
    int out = openFile(o.intermediateName.c_str(), OPEN_CREATE);
    if (out < 0) return 3;
    int r = openStream(in, out, PROBE_BLOCK);
    if (r != 0) fatalExit(r);
    int vb = createVirtualBuffer(100);
    if (vb < 0) fatalExit(EXIT_NO_MEMORY);
    for (int b; (b = getByte()) != -1;) pushVirtualByte(b, vb);
    if (code) fatalExit(code);
    for (int b; (b = readVirtualByte(vb)) != -1;) putByte(b);
    deleteVirtualBuffer(vb);
    closeStream();
    closeFile(in);
    closeFile(out);
    finishProgress();
    return 0;
}

// p<type>: argv[1] read through the stream with the progress counter running.
int progressRun(int type) {
    const char* foreign = kernelState.options.foreignFile.c_str();
    startProgress(getFileSize(foreign), static_cast<uint16_t>(type));
    int in = openFile(foreign, OPEN_READ);
    if (in < 0) return 1;
    int r = openStream(in, -1, PROBE_BLOCK);
    if (r != 0) fatalExit(r);
    while (getByte() != -1) {
    }
    closeStream();
    closeFile(in);
    finishProgress();
    printLine("percent=" + std::to_string(getProgressPercent()));
    return 0;
}

// t: two temporary names for the intermediate.
int tempNames() {
    const char* intermediate = kernelState.options.intermediateName.c_str();
    std::string a, b;
    makeTempName(intermediate, a);
    makeTempName(intermediate, b);
    printLine("tmp1=" + a);
    printLine("tmp2=" + b);
    return 0;
}

// s<n><T|F>[:<variant>]: runs sibling module n as a writer (T: source the /T=
// name, destination argv[1]) or a reader (F: the reverse).
int siblingRun(const std::string& args) {
    size_t i = 0;
    unsigned long module = 0;
    while (i < args.size() && args[i] >= '0' && args[i] <= '9') module = module * 10 + unsigned(args[i++] - '0');
    if (i == 0 || i >= args.size() || (args[i] != 'T' && args[i] != 'F') || module > 0xFFFF) return 1;
    const int direction = args[i] == 'T' ? 1 : 0;
    std::string variant = i + 1 < args.size() && args[i + 1] == ':' ? args.substr(i + 2) : std::string();
    const KernelOptions& o = kernelState.options;
    const std::string& source = direction ? o.intermediateName : o.foreignFile;
    const std::string& destination = direction ? o.foreignFile : o.intermediateName;
    const auto m = static_cast<uint16_t>(module);
    printLine("check=" + std::to_string(checkSiblingFilter(m, direction)));
    printLine("sibling=" + std::to_string(
                               runSiblingFilter(m, direction, source.c_str(), destination.c_str(), variant.c_str())));
    uint32_t a = 0, b = 0;
    readSiblingResult(&a, &b);
    printLine("gexarea=" + std::to_string(a) + "," + std::to_string(b));
    return 0;
}

// i: the picture record's request word, and its status stored.
int pictureRecord() {
    int request = markPictureRecord();
    printLine(request < 0 ? std::string("request=none") : "request=" + std::to_string(request));
    return 0;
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
    case 'w':
        return copyConversion(true, codeAfter(v));
    case 'r':
        return copyConversion(false, codeAfter(v));
    case 'u':
        return takeBack(v.substr(1));
    case 't':
        return tempNames();
    case 'q':
        return queuedReader(codeAfter(v));
    case 'p':
        return progressRun(codeAfter(v));
    case 's':
        return siblingRun(v.substr(1));
    case 'k':
        printLine("kind=" + std::to_string(runRecogniser(kernelState.options.foreignFile.c_str(), nullptr)));
        return 0;
    case 'g':
        return storeParentResult(1000, 2000);
    case 'i':
        return pictureRecord();
    default:
        printSettings();
        return 0;
    }
}

}  // namespace

int main(int argc, char** argv) { exitFilter(probeEntry(argc, argv)); }
