// The older kernel release: the kernel with a smaller option set, a different
// end of the program (every end goes through terminateFilter, which in link
// mode reports the code to the parent) and a 250-entry buffer table.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int LEGACY_VIRTUAL_BUFFERS = 250;
constexpr size_t LEGACY_VARIANT_MAX = 9;
constexpr size_t LEGACY_NAME_AREA = 260;
constexpr uint16_t LEGACY_LINK_SUCCESS = 99;

// Switches the kernel to this release and sets its defaults ("KVB99INT.TMP",
// "EXCEPT.LST"). A legacy program calls it first.
void startLegacyKernel();

[[noreturn]] void terminateFilter(int code);
int parseArgumentsLegacy(int argc, char** argv);
uint16_t parseOptionLegacy(const char* argument);
int allocateVirtualBufferLegacy(size_t size);
void showVersionLegacy();
