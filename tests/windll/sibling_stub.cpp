// Stand-ins for the libraries a filter library may call beside itself: a
// sibling filter that records what it was given in its second file and
// leaves 1000 and 2000 in the result area its /GEX argument names, and a
// recogniser. Built for the tests only, with plain C run-time calls.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "windll/exports.h"

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef STUB_INFO_ONLY
namespace {

// "/GEX" and 8 hex digits: the offset's bytes, then the segment's (a
// descriptor of this process here), each in memory order.
void leaveResult(const char* argument) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) {
        char pair[3] = {argument[4 + 2 * i], argument[5 + 2 * i], 0};
        bytes[i] = static_cast<uint8_t>(std::strtoul(pair, nullptr, 16));
    }
    const int segment = bytes[2] | bytes[3] << 8;
    const off_t offset = bytes[0] | bytes[1] << 8;
    const uint8_t values[8] = {0xE8, 0x03, 0, 0, 0xD0, 0x07, 0, 0};  // 1000, 2000
    if (pwrite(segment, values, sizeof values, offset) != sizeof values) std::abort();
}

int16_t convert(const char* first, const char* second, const char* format, const char* const* extra,
                ProgressCallback progress, const HostFileServices* services) {
    FILE* f = std::fopen(second, "w");
    if (f == nullptr) return 1;
    std::fprintf(f, "%s\n%s\n", first, format ? format : "(null)");
    for (int i = 0; extra && extra[i]; ++i) {
        std::fprintf(f, "%s\n", extra[i]);
        if (std::strncmp(extra[i], "/GEX", 4) == 0 && std::strlen(extra[i]) == 12) leaveResult(extra[i]);
    }
    std::fprintf(f, "progress=%s\nservices=%s\n", progress ? "given" : "none", services ? "given" : "none");
    std::fclose(f);
    if (progress) progress(50);
    return std::strstr(first, "fail") ? 3 : 0;
}

}  // namespace

STUB_EXPORT int16_t QRNTOIFS(const char* first, const char* second, const char* format, const char* const* extra,
                             ProgressCallback progress, const HostFileServices* services) {
    return convert(first, second, format, extra, progress, services);
}
STUB_EXPORT int16_t QRNFROMIFS(const char* first, const char* second, const char* format,
                               const char* const* extra, ProgressCallback progress,
                               const HostFileServices* services) {
    return convert(first, second, format, extra, progress, services);
}
#endif

STUB_EXPORT int16_t QRNGETINFO(uint16_t, uint16_t, char*) { return 1; }

#ifdef STUB_RECOGNISER
// The answer 7; the format number is the name's length.
STUB_EXPORT uint16_t KINDSCANFILE(const char* file, uint16_t zero, uint16_t* result, const HostFileServices*) {
    if (zero != 0) return 0;
    *result = static_cast<uint16_t>(std::strlen(file));
    return 7;
}
#endif
