// Running sibling filters: other filters of the set, found by module number and
// direction beside the running program, started with a command line built here
// and waited for. Each child gets the address of this program's own result area
// (/GEX), where it may leave two 32-bit values.
#pragma once

#include <cstdint>
#include <string>

constexpr const char* RECOGNISER_NAME = "kindscan.exe";

// The directory siblings are taken from: argv[0]'s, when it names one, else the
// running executable's; never the current directory. False when neither is known.
bool siblingDirectory(std::string& directory);
// The sibling's path: the directory, "KVB", "0" below module 10, the number, "T.EXE"
// for a writer (direction non-zero) or "F.EXE" for a reader; "ZMP" for "KVB" when
// that file does not exist. Empty when no directory is known. 0.
int makeSiblingFilterPath(std::string& output, uint16_t module, int direction);
// 0 when the sibling's program exists, else -1.
int checkSiblingFilter(uint16_t module, int direction);
// Runs the sibling with: its path; the foreign file (destination for a writer,
// source for a reader); "/T=" and the intermediate (the other one); "/V" and the
// variant text; "/N" when quiet, else "/TWIRL"; "/GEX" and the own result area's
// address. The child's exit code, or -1 when it cannot be started or dies by a
// signal.
int runSiblingFilter(uint16_t module, int direction, const char* source, const char* destination,
                     const char* variant);
// The two values the last sibling left in the result area (both 0 when it left
// none). 0, or -1 when there is no area.
int readSiblingResult(uint32_t* first, uint32_t* second);
// Runs the recogniser "kindscan.exe" from the sibling directory with the file and
// "-F" and the address of an answer word (8 upper-case digits, segment then
// offset). The second result word is set to 0. The answer (0 when none came).
uint16_t runRecogniser(const char* file, uint16_t* second);

// For a sibling that runs inside this process (a filter library's): the own
// result area, taken once and cleared, named by the own arena's segment and
// the area's offset. False when there is no arena.
struct FarAddress;
bool takeOwnResultArea(FarAddress& address);
// Gives the own result area back to the arena.
void releaseOwnResultArea();

// Forgets the areas taken in the own arena (tests start afresh).
void resetSiblingState();
