// ZMP522F: the Sun raster reader library's conversion exports.
#include "windll/conversion_exports.h"
#include "windll/converter.h"

// Sets the shared shell up as a reader, so the foreign file is the input; 28 counts the NUL, so
// longer /V values are cut to 27 characters.
const LibraryProfile libraryProfile = {false, startSunReader, 28, "QRN Intermediate Format"};

QUORVEX_CONVERSION_EXPORTS(KVBF, QRNFROM, QRNFROMIFS, FILTERFROM, QRNFOEMALLOC)
QUORVEX_STREAMING_EXPORTS
QUORVEX_EXPORT int16_t GETQRNTEMPBLOCK(void* buffer, uint16_t capacity, uint16_t instance) {
    return getBlock(buffer, capacity, instance);
}
