// ZMP522T: the Sun raster writer library's conversion exports.
#include "windll/converter.h"
#include "windll/shell.h"

const LibraryProfile libraryProfile = {true, startSunWriter, 26, "QRN Intermediate Format"};

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int16_t KVBT(const char* input, const char* output, const char* format, const void*, ProgressCallback progress) {
    return runConverter(input, output, format, nullptr, progress, nullptr, 0, nullptr);
}
EXPORT int16_t QRNTO(const char* input, const char* output, const char* format, const char* const* extra,
                     ProgressCallback progress) {
    return runConverter(input, output, format, extra, progress, nullptr, 0, nullptr);
}
EXPORT int16_t QRNTOIFS(const char* input, const char* output, const char* format, const char* const* extra,
                        ProgressCallback progress, const HostFileServices* services) {
    return runConverter(input, output, format, extra, progress, services, 0, nullptr);
}
EXPORT int16_t FILTERTO(const char* input, const char* output, const char* format, const char* const* extra,
                        ProgressCallback progress, const HostFileServices* services, uint16_t hostData) {
    return runConverter(input, output, format, extra, progress, services, hostData, nullptr);
}
EXPORT int16_t QRNTOEMALLOC(const char* input, const char* output, const char* format, const void*,
                            ProgressCallback progress, HostAllocator allocator) {
    return runConverter(input, output, format, nullptr, progress, nullptr, 0, allocator);
}
