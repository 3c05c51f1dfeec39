// ZMP522F: the Sun raster reader library's conversion exports.
#include "windll/converter.h"
#include "windll/shell.h"

const LibraryProfile libraryProfile = {false, startSunReader, 28, "QRN Intermediate Format"};

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int16_t KVBF(const char* input, const char* output, const char* format, const void*, ProgressCallback progress) {
    return runConverter(input, output, format, nullptr, progress, nullptr, 0, nullptr);
}
EXPORT int16_t QRNFROM(const char* input, const char* output, const char* format, const char* const* extra,
                     ProgressCallback progress) {
    return runConverter(input, output, format, extra, progress, nullptr, 0, nullptr);
}
EXPORT int16_t QRNFROMIFS(const char* input, const char* output, const char* format, const char* const* extra,
                        ProgressCallback progress, const HostFileServices* services) {
    return runConverter(input, output, format, extra, progress, services, 0, nullptr);
}
EXPORT int16_t FILTERFROM(const char* input, const char* output, const char* format, const char* const* extra,
                        ProgressCallback progress, const HostFileServices* services, uint16_t hostData) {
    return runConverter(input, output, format, extra, progress, services, hostData, nullptr);
}
EXPORT int16_t QRNFOEMALLOC(const char* input, const char* output, const char* format, const void*,
                            ProgressCallback progress, HostAllocator allocator) {
    return runConverter(input, output, format, nullptr, progress, nullptr, 0, allocator);
}
