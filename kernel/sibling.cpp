// Running sibling filters and the format recogniser.
#include "kernel/conversion_local.h"
#include "kernel/sibling.h"

#include <cstdio>
#include <vector>

#include "kernel/byteorder.h"
#include "kernel/kernel.h"
#include "platform/dos/dos.h"
#include "platform/dos/share.h"

namespace {

constexpr uint16_t RESULT_AREA_SIZE = 8;

// What this program keeps between runs about its own arena: one result area and one answer word,
// each taken on first need and reused. An offset means something only while its flag is true.
struct SiblingState {
    bool areaTaken = false;  // the own ParentResultArea
    uint16_t areaOffset = 0;
    bool answerTaken = false;  // the recogniser's answer word
    uint16_t answerOffset = 0;
};
CONVERSION_LOCAL SiblingState siblings;

// An area of the own arena, taken once and cleared before each child runs.
bool ownArea(bool& taken, uint16_t& offset, uint16_t size) {
    int arena = dosArenaSegment();
    if (arena < 0) return false;
    // A failed allocation leaves the flag false, so the next call tries again.
    if (!taken && dosArenaAllocate(size, &offset) == 0) taken = true;
    if (!taken) return false;
    // The zeros come from an 8-byte array, so size may be at most RESULT_AREA_SIZE. Without the
    // clearing, a child that writes nothing would seem to have left the previous child's values.
    uint8_t zeros[RESULT_AREA_SIZE] = {};
    return dosFarWrite(static_cast<uint16_t>(arena), offset, zeros, size) == 0;
}

bool readOwn(uint16_t offset, uint8_t* bytes, uint16_t size) {
    int arena = dosArenaSegment();
    return arena >= 0 && dosFarRead(static_cast<uint16_t>(arena), offset, bytes, size) == 0;
}

int runWithArena(const std::string& path, std::vector<std::string>& args, bool shareArena) {
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay unchanged until dosExec returns.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Without an arena the cast turns a negative segment into a meaningless word, but ownArea has
    // then failed, so shareArena is false.
    uint16_t arena = static_cast<uint16_t>(dosArenaSegment());
    return dosExec(path.c_str(), argv.data(), &arena, shareArena ? 1 : 0);
}

}  // namespace

bool siblingDirectory(std::string& directory) {
    // argv[0] cut after its last '\', '/' or ':'. Only a part with a separator
    // names a directory here; a bare drive letter would be the current one.
    const std::string& program = kernelState.options.programPath;
    size_t cut = program.find_last_of("\\/:");
    // The separator stays on, because callers append the file name directly: "C:\BIN\APP.EXE"
    // gives "C:\BIN\", while "C:APP.EXE" gives "C:" and falls through to the program directory.
    std::string part = cut == std::string::npos ? std::string() : program.substr(0, cut + 1);
    if (part.find_first_of("\\/") != std::string::npos) {
        directory = part;
        return true;
    }
    directory = dosProgramDirectory();
    return !directory.empty();
}

int makeSiblingFilterPath(std::string& output, uint16_t module, int direction) {
    output.clear();
    std::string directory;
    if (!siblingDirectory(directory)) return 0;
    char name[24];
    // Module 7 as a reader gives "KVB07F.EXE", module 123 as a writer "KVB123T.EXE".
    std::snprintf(name, sizeof name, "KVB%s%u%s", module < 10 ? "0" : "", unsigned(module),
                  direction ? "T.EXE" : "F.EXE");
    output = directory + name;
    // Replacing at the directory's length changes only the file name's prefix. The new name is not
    // looked up here, so the path may still name no file.
    if (dosFindFirst(output.c_str(), nullptr) != 0) output.replace(directory.size(), 3, "ZMP");
    return 0;
}

int checkSiblingFilter(uint16_t module, int direction) {
    std::string path;
    makeSiblingFilterPath(path, module, direction);
    return !path.empty() && dosFindFirst(path.c_str(), nullptr) == 0 ? 0 : -1;
}

int runSiblingFilter(uint16_t module, int direction, const char* source, const char* destination,
                     const char* variant) {
    std::string path;
    makeSiblingFilterPath(path, module, direction);
    if (path.empty()) return -1;
    const char* foreign = direction ? destination : source;
    const char* intermediate = direction ? source : destination;

    // The area's address as the child sees it: the arena is its first shared
    // descriptor. Four bytes in memory order, each as two lower-case digits.
    bool shared = ownArea(siblings.areaTaken, siblings.areaOffset, RESULT_AREA_SIZE);
    // Stays zero when there is no area, so the child gets "/GEX00000000" and no arena is shared.
    uint8_t far[4] = {0, 0, 0, 0};
    if (shared) {
        storeWord(siblings.areaOffset, far, 0);
        storeWord(DOS_CHILD_FIRST_SHARED, far + 2, 0);
    }
    char gex[16];
    std::snprintf(gex, sizeof gex, "/GEX%02x%02x%02x%02x", far[0], far[1], far[2], far[3]);

    // A null name becomes an empty argument instead of being left out, which keeps the later
    // arguments in their places.
    std::vector<std::string> args = {
        path,
        foreign ? foreign : "",
        std::string("/T=") + (intermediate ? intermediate : ""),
        std::string("/V") + (variant ? variant : ""),
        (kernelState.optionFlags & OPT_QUIET) ? "/N" : "/TWIRL",
        gex,
    };
    return runWithArena(path, args, shared);
}

int readSiblingResult(uint32_t* first, uint32_t* second) {
    uint8_t bytes[RESULT_AREA_SIZE];
    // On failure neither output is touched. Reading does not clear the area, so a second call
    // gives the same values until the area is next taken.
    if (!siblings.areaTaken || !readOwn(siblings.areaOffset, bytes, sizeof bytes)) return -1;
    if (first) *first = loadLong(bytes, 0);
    if (second) *second = loadLong(bytes + 4, 0);
    return 0;
}

uint16_t runRecogniser(const char* file, uint16_t* second) {
    if (second) *second = 0;
    std::string directory;
    if (!siblingDirectory(directory)) return 0;
    std::string path = directory + RECOGNISER_NAME;
    // The answer has its own word, so this call does not clear the last sibling's result.
    bool shared = ownArea(siblings.answerTaken, siblings.answerOffset, 2);
    char address[16];
    std::snprintf(address, sizeof address, "-F%04X%04X", shared ? unsigned(DOS_CHILD_FIRST_SHARED) : 0u,
                  shared ? unsigned(siblings.answerOffset) : 0u);
    std::vector<std::string> args = {path, file ? file : "", address};
    // The exit code is not needed: the word was cleared beforehand, so a recogniser that fails to
    // start reads back as 0.
    runWithArena(path, args, shared);
    uint8_t word[2];
    if (!shared || !readOwn(siblings.answerOffset, word, sizeof word)) return 0;
    return loadWord(word, 0);
}

bool takeOwnResultArea(FarAddress& address) {
    address = FarAddress{};
    // This is the same area runSiblingFilter uses, so the call wipes an earlier result, and
    // readSiblingResult then reads what the in-process sibling leaves.
    if (!ownArea(siblings.areaTaken, siblings.areaOffset, RESULT_AREA_SIZE)) return false;
    address.segment = static_cast<uint16_t>(dosArenaSegment());
    address.offset = siblings.areaOffset;
    return true;
}

void releaseOwnResultArea() {
    // With the flag cleared, readSiblingResult answers -1 until an area is taken again. The answer
    // word stays taken.
    if (siblings.areaTaken) dosArenaFree(siblings.areaOffset, RESULT_AREA_SIZE);
    siblings.areaTaken = false;
}

// Gives nothing back to the arena; it only drops the offsets and flags.
void resetSiblingState() { siblings = SiblingState{}; }
