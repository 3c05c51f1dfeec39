// link-host: drives a child in link mode through the kernel's parent side.
//   link-host [--stop-after K --answer A] [--die-after K] [--save F] -- PROG ARGS
// Prints "block len=<n> pct=<p>" per block, then "exit=<rc> result=<word>", or
// "protocol-error" (exit status 1) when a block breaks the protocol.
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/link.h"

namespace {

void printLine(const std::string& s) {
    printText(s.c_str());
    printText("\n");
}

[[noreturn]] void usage() {
    printLine("usage: link-host [--stop-after K --answer A] [--die-after K] [--save F] -- PROG ARGS");
    terminateProcess(2);
}

long number(const char* text) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0') usage();
    return v;
}

int hostEntry(int argc, char** argv) {
    long stopAfter = -1, answer = 0, dieAfter = -1;
    const char* save = nullptr;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const char* o = argv[i];
        if (i + 1 >= argc) usage();
        if (std::strcmp(o, "--stop-after") == 0) stopAfter = number(argv[++i]);
        else if (std::strcmp(o, "--answer") == 0) answer = number(argv[++i]);
        else if (std::strcmp(o, "--die-after") == 0) dieAfter = number(argv[++i]);
        else if (std::strcmp(o, "--save") == 0) save = argv[++i];
        else usage();
    }
    if (i + 1 >= argc) usage();
    int out = -1;
    if (save && (out = openFile(save, OPEN_CREATE)) < 0) {
        printLine("cannot create " + std::string(save));
        return 3;
    }
    if (startLinkedChild(argv[i + 1], argv + i + 2, argc - i - 2) != 0) {
        printLine("exit=-1 result=0");
        return 0;
    }
    bool broken = false;
    LinkBlock block;
    for (long count = 1;; ++count) {
        int r = nextLinkBlock(&block);
        if (r < 0) broken = true;
        if (r <= 0) break;
        printLine("block len=" + std::to_string(block.length) + " pct=" + std::to_string(block.percent));
        if (out >= 0 && writeFile(out, block.data, block.length) != static_cast<int32_t>(block.length)) {
            closeLinkChannel();
            printLine("cannot write " + std::string(save));
            break;
        }
        if (count == dieAfter) {
            closeLinkChannel();
            break;
        }
        if (answerLinkBlock(static_cast<uint16_t>(count == stopAfter ? answer : 0)) != 0) break;
    }
    int rc = waitLinkedChild();
    if (out >= 0) closeFile(out);
    if (broken) {
        printLine("protocol-error");
        return 1;
    }
    printLine("exit=" + std::to_string(rc) + " result=" + std::to_string(linkResultWord()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) { exitFilter(hostEntry(argc, argv)); }
