// ZMP522T: the Sun raster writer library's conversion exports.
#include "windll/conversion_exports.h"
#include "windll/converter.h"

// For a writer, exchangeBlock returns 0 rather than a byte count while the conversion is
// unfinished.
const LibraryProfile libraryProfile = {true, startSunWriter, 26, "QRN Intermediate Format"};

QUORVEX_CONVERSION_EXPORTS(KVBT, QRNTO, QRNTOIFS, FILTERTO, QRNTOEMALLOC)
QUORVEX_STREAMING_EXPORTS
QUORVEX_EXPORT int16_t PUTQRNTEMPBLOCK(const void* block, uint16_t length, uint16_t instance) {
    // Length 0 ends the input; only then may block be null.
    return putBlock(block, length, instance);
}
