// The filter kernel: program frame, options, tracked heap.
#pragma once

#include "kernel/conversion_local.h"

#include <cstddef>
#include <cstdint>
#include <string>

// ---- exit codes -----------------------------------------------------------
constexpr int EXIT_READ_ERROR = 2;
constexpr int EXIT_TEMP_FILE_ERROR = 3;
constexpr int EXIT_WRITE_ERROR = 4;
constexpr int EXIT_INPUT_ENDED = 5;
constexpr int EXIT_NO_MEMORY = 8;
constexpr int EXIT_DISK_FULL = 10;
constexpr int EXIT_WARNING = 12;

// ---- progress types -------------------------------------------------------
constexpr uint16_t PROGRESS_READER = 1;
constexpr uint16_t PROGRESS_WRITER = 2;

// ---- OptionFlags ------------------------------------------------------------
constexpr uint16_t OPT_BASE = 0x0001;
constexpr uint16_t OPT_FIXED_DISPLAY = 0x0002;
constexpr uint16_t OPT_EXCEPTION_LIST = 0x0008;
constexpr uint16_t OPT_INLINE_EXCEPTIONS = 0x0020;
constexpr uint16_t OPT_PERCENT_DISPLAY = 0x0040;
constexpr uint16_t OPT_QUIET = 0x0080;
constexpr uint16_t OPT_R_TEXT = 0x0100;
constexpr uint16_t OPT_NR_TEXT = 0x0200;
constexpr uint16_t OPT_NUMBER_GIVEN = 0x0400;
constexpr uint16_t OPT_SPINNER = 0x1000;
constexpr uint16_t OPT_IF = 0x2000;
constexpr uint16_t OPT_A = 0x4000;

// ---- GraphicsOptionFlags ----------------------------------------------------
constexpr uint16_t GOPT_CDC = 0x0001;
constexpr uint16_t GOPT_KEEP_TEMP_FILES = 0x0002;
constexpr uint16_t GOPT_GX = 0x0004;
constexpr uint16_t GOPT_GRR = 0x0010;
constexpr uint16_t GOPT_GRE = 0x0020;
constexpr uint16_t GOPT_GRER = 0x0040;
constexpr uint16_t GOPT_GVR = 0x0090;
constexpr uint16_t GOPT_GVRH = 0x0400;
constexpr uint16_t GOPT_GVX = 0x0110;
constexpr uint16_t GOPT_GER = 0x0600;

// Fixed areas of the settings; texts are cut to the area less one byte.
constexpr size_t NAME_AREA = 256;          // intermediate, exception list, /E text
constexpr size_t MZ_AREA = 26;
constexpr size_t R_AREA = 20;
constexpr size_t VARIANT_MAX = 29;
constexpr size_t OPTION_LINE_AREA = 1024;
constexpr uint32_t OPTION_FILE_MAX = 1024 * 1024;  // larger option files are ignored
constexpr int OPTION_FILE_DEPTH_MAX = 8;

// The kernel's own revision text, shown by /Z.
constexpr const char* KERNEL_REVISION = "66";

// A segment:offset pair as a parent writes it on a child's command line.
struct FarAddress {
    uint16_t segment = 0;
    uint16_t offset = 0;
    bool isNull() const { return segment == 0 && offset == 0; }
};

struct LinkCallbacks {
    FarAddress blockCallback;
    FarAddress terminateAddress;
    FarAddress resultWord;
};

struct SetupRecord {
    uint16_t reserved = 0;
    uint16_t setupMode = 0;
};

// The record a parent passes with /GI=. Offsets in the parent's memory.
struct PictureInfoRecord {
    static constexpr size_t REQUEST = 0;
    static constexpr size_t RESOLUTION = 2;
    static constexpr size_t WIDTH = 4;
    static constexpr size_t HEIGHT = 6;
    static constexpr size_t VALUE1 = 8;
    static constexpr size_t VALUE2 = 10;
    static constexpr size_t VALUE3 = 12;
    static constexpr size_t VALUE4 = 14;
    static constexpr size_t STATUS = 18;
    static constexpr size_t STATUS_END = 19;
    static constexpr size_t SIZE = 20;
    // A parent's record that also takes the four status bytes 18 to 21.
    static constexpr size_t STATUS_BYTES = 4;
    static constexpr size_t LONG_SIZE = 22;
};

struct KernelOptions {
    std::string programPath;
    std::string foreignFile;
    std::string intermediateName = "kvb99int.tmp";
    std::string exceptionListName = "except.lst";
    int16_t codePage = -1;
    std::string variantText;
    std::string sList;
    bool sListGiven = false;
    std::string xList;
    bool xListGiven = false;
    int16_t bpNumber = 0;
    int16_t dtSetting = 1;
    std::string eText;
    std::string errorPath;
    bool errorPathGiven = false;
    std::string fText;
    bool fTextGiven = false;
    uint8_t g1Flag = 0;
    uint16_t gsFirst = 0;
    uint16_t gsSecond = 0;
    int16_t gtfNumber = -999;
    std::string grapText;
    bool grapTextGiven = false;
    FarAddress pictureRecord;      // null: not given
    FarAddress parentResult;       // null: not given
    int16_t inNumber = -1;
    int16_t ouNumber = -1;
    std::string mzText;
    std::string rText;
    int16_t pidNumber = 0;
    int16_t qNumber = -1;
    std::string rulText;
    bool rulTextGiven = false;
    std::string dependentLogPath;
    bool dependentLogGiven = false;
    std::string derivedDir;
    uint8_t derivedFlag = 0;
    bool linkMode = false;
    LinkCallbacks link;
    // The Macintosh file type and creator a Macintosh writer sets (four characters each).
    const char* macFileType = nullptr;
    const char* macCreator = nullptr;
};

enum class Continuation : uint8_t { None, SList, XList };

// What a program sets before it parses its arguments.
struct ProgramIdentity {
    const char* converterRevision = "1";
    const char* commonRevision = "1";
};

// The older kernel release is this kernel with a few differences; a legacy
// program switches them on at its start.
struct KernelRelease {
    bool legacy = false;
    // Every end of the program goes through this (it must not return); null: the
    // run time's exit with the code.
    void (*endProgram)(int code) = nullptr;
};

// Every piece of kernel state of one run, so that a test can start afresh.
struct KernelState {
    uint16_t optionFlags = 0;
    uint16_t graphicsOptionFlags = 1;
    uint8_t outputModeByte = 4;
    KernelOptions options;
    SetupRecord setup;
    Continuation continuation = Continuation::None;
    int optionFileDepth = 0;

    uint16_t firstErrorCode = 0;
    bool errorRecorded = false;
    bool inFatalExit = false;
    // Set by a fatal-exit step that has closed and deleted the run's files
    // itself: the kernel then deletes neither the intermediate nor the foreign file.
    bool fatalFilesHandled = false;
    uint16_t progressType = 0;

    ProgramIdentity identity;
    KernelRelease release;
};

extern CONVERSION_LOCAL KernelState kernelState;
// The recorded exit code: converters may read, clear and store into it.
CONVERSION_LOCAL inline uint16_t& firstErrorCode = kernelState.firstErrorCode;

// Frees the tracked heap and gives every setting its default.
void resetKernelState();

// ---- program frame ----------------------------------------------------------
[[noreturn]] void exitFilter(int code);
int fatalExit(int code);
int hasErrorCode();

// Clean-up steps that layers above the kernel add to the fatal exit and to
// exitFilter (graphics files, for instance). Run in the order added.
void addFatalExitStep(void (*step)());
void addExitStep(void (*step)());

// The one routine that ends the process (the library build replaces it).
[[noreturn]] void terminateProcess(int code);

// Stores a value in the link-mode parent's result word when the parent gave
// one; 0, or -1 when nothing was stored.
int storeLinkResultWord(uint16_t value);

// ---- options ------------------------------------------------------------------
// Takes the whole argument vector: keeps argv[0] and argv[1] and parses every
// argument from argv[2] on (argv[1] too when it is an option file).
int parseArguments(int argc, char** argv);
uint16_t parseOption(const char* argument);
uint16_t readOptionFile(const char* name);
// The same with another release's option parser for the lines.
uint16_t readOptionFile(const char* name, uint16_t (*parser)(const char* line));
// /S (at least 2 characters) or /X (at least 3): keeps the list and lets bare
// words that follow continue it.
void startOptionList(char letter, const char* text);
// The option letter of an argument (leading blanks and one '/' or '-' skipped),
// or null when there is none or the argument continued a pending list.
const char* optionLetter(const char* argument);
// Appends a bare argument to a pending /S or /X list; false when none is pending.
bool continueOptionList(const char* argument);
// The directory of the intermediate name plus "viewer.on": the link-mode sink.
std::string linkSinkName(const std::string& intermediateName);
// Copies the next line (at most OPTION_LINE_AREA - 1 characters) and returns
// the position after it and the run of line ends behind it.
const char* nextTextLine(const char* position, const char* end, char* line);
int answerModuleQuery(const char* argument, const char* formatName);
void printText(const char* text);
void showVersion();
SetupRecord* getSetupRecord();
int makeDerivedPath(const char* foreignPath, const char* name, std::string& output);
FarAddress parseFarAddress(const char* text, size_t length);
void parseLinkPointers(const char* value);
FarAddress parseParentResultAddress(const char* text);

// ---- the parent's memory -------------------------------------------------------
// /GEX: stores the two values (the picture's height and width in twips) in the
// parent's result area when one was given and can be reached. 0.
int storeParentResult(uint32_t first, uint32_t second);
// /GI=: stores the status '0' and a NUL in the picture record the parent
// passed and returns the record's request word; -1 when no record was given
// or it cannot be reached.
int markPictureRecord();
// /GI=: a reader's answer to a non-zero request word: resolution, width,
// height and the four further words, at offsets 2 to 14 of the record. 0; -1
// when no record was given or it cannot be reached.
int fillPictureRecord(uint16_t resolution, uint16_t width, uint16_t height, uint16_t value1,
                      uint16_t value2, uint16_t value3, uint16_t value4);
// /GI=: the same answer for readers that leave the record's fourth word (offset
// 8) as the parent wrote it: words 1 to 3 and 5 to 7 only. 0; -1 when no record
// was given or it cannot be reached.
int fillPictureRecordKeepingWord4(uint16_t resolution, uint16_t width, uint16_t height,
                                  uint16_t value2, uint16_t value3, uint16_t value4);
// /GI=: stores one status byte at offset 18 (a reader's answer once it knows
// the picture's kind). 0; -1 when no record was given or it cannot be reached.
int storePictureStatusByte(uint8_t status);
// /GI=: stores four status bytes at offsets 18 to 21 of a 22-byte record. 0;
// -1 when no record was given or it cannot be reached.
int storePictureStatus(const uint8_t status[PictureInfoRecord::STATUS_BYTES]);

// ---- tracked heap ---------------------------------------------------------------
void* allocTracked(size_t n);
void freeTracked(void* address);
void freeAllTracked();
size_t trackedBlockCount();
// Frees every block and the heap's own bookkeeping (the end of a thread that
// used the heap).
void releaseTrackedHeap();
// Test hook: the next count allocations succeed and every later one fails
// (answers null); a negative count switches failures off.
void failTrackedAllocationsAfter(long count);
