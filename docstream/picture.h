// Embedded pictures: a picture travels in the document intermediate as a field
// of hex-pair data holding a whole graphics intermediate. A writer whose format
// holds pictures in a foreign graphics format has the sibling graphics writer of
// that format convert it, and copies what it writes.
#pragma once

#include <cstdint>

// Filled by the calling writer.
struct EmbeddedObjectRequest {
    int16_t kind = 0;     // picture kind or module number; 0 after a conversion
    uint8_t variant = 0;  // 0..9, the child's variant text '0' + variant
};

// Called with each byte of the converted picture.
using EmbeddedPutRoutine = int (*)(int byte);

constexpr uint32_t PICTURE_COPY_SIZES[] = {5000, 2500, 1250};
constexpr uint32_t PICTURE_COPY_SPARE = 10;  // each block asked for is this much larger
constexpr int PICTURE_NAME_CLASHES = 100;    // names taken by others before giving up

// Picture kinds: 1 -> 610, 2 -> 602 (PICT), 606 -> 606, -1 -> 0; any other kind
// is a module number as it stands.
uint16_t graphicsModuleForKind(int16_t kind);

// With the input at the start of the picture's field: writes the picture into a
// temporary file beside the intermediate, runs the module's graphics writer on it
// with a second temporary as its output, and on exit code 0 passes every byte of
// that output to put and sets the kind to 0. Both temporaries are deleted unless
// /GD asks to keep them. The child's exit code, or -1 when nothing was converted:
// /G1 (the field is then left unread), no such sibling, no memory, no temporary
// file, a failed write, or a child that ended 0 without output.
int convertEmbeddedObject(EmbeddedObjectRequest& request, EmbeddedPutRoutine put);
