// Frames and pictures. A picture record's hex field holds a whole graphics
// intermediate; the XIF writer (module 616) converts it and its output, itself
// a frame group of tagged records, is copied into the file at an even offset.
// The picture-frame record before it gives the frame's place and size.
#include "docstream/picture.h"
#include "docstream/records.h"
#include "docstream/vocabulary.h"
#include "filters/office/rdx/rdx.h"

namespace rdx {

namespace {

RdxWriterState& W = rdxWriter;

constexpr int16_t XIF_MODULE = 616;

// A frame's place and size in points.
struct FrameGeometry {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

struct FrameState {
    FrameGeometry current;  // the frame the text is in
    FrameGeometry pending;  // what the next frame group writes
    uint8_t placement18 = 1, placement19 = 3;
};

FrameState F;

int putConvertedByte(int byte) { return emitCountedByte(static_cast<uint8_t>(byte)); }

// Converts the picture whose field the input is at and copies the result.
int convertPictureField() {
    EmbeddedObjectRequest request;
    request.kind = XIF_MODULE;
    request.variant = static_cast<uint8_t>(W.pictureVariant);
    return convertEmbeddedObject(request, putConvertedByte);
}

// Picture-only mode: the picture's bytes are the whole target.
int convertPictureOnlyRecord() {
    const int result = convertPictureField();
    skipRestOfRecord();
    return result;
}

int32_t nonNegative(int32_t v) { return v < 0 ? 0 : v; }

}  // namespace

void initFrameState() {
    F = FrameState{};
    // A test may have put its own converter in place.
    if (W.pictureOnlyRoutine == nullptr) W.pictureOnlyRoutine = convertPictureOnlyRecord;
}

void resetFrameGeometry() {
    F.current = FrameGeometry{};
    F.pending = FrameGeometry{};
}

int pictureFrameHandler(TokenCode, uint16_t) {
    flushTextBuffer();
    const int module = readDecimalField();
    if (module != 0 && module != XIF_MODULE) {
        skipRestOfRecord();
        skipPastToken(TOKEN_PICTURE);
        return 0;
    }
    FrameGeometry g;
    const int placed = readDecimalField();
    const int32_t fx = readDecimalField(), fy = readDecimalField();
    if (placed == 1) {
        g.x = fx / 20;
        g.y = fy / 20;
        F.placement18 = 0;
        F.placement19 = 0;
    } else {
        g.x = F.current.x;
        g.y = F.current.y;
        F.placement18 = 1;
        F.placement19 = 3;
    }
    g.x = nonNegative(g.x);
    g.y = nonNegative(g.y);
    g.width = readDecimalField() / 20;
    g.height = readDecimalField() / 20;
    if (g.width == 0) g.width = nonNegative(F.current.width - g.x);
    if (g.height == 0) g.height = nonNegative(F.current.height - g.y);
    F.pending = g;
    skipRestOfRecord();
    return 0;
}

int pictureHandler(TokenCode, uint16_t) {
    flushTextBuffer();
    resolveSectionProperties();
    if (sectionChanged() || sectionDue()) emitSectionGroup();
    if (W.currentGroup == RDX_GROUP_PAGE) closeGroup();
    if (W.currentGroup == RDX_GROUP_CHARACTER || W.currentGroup == RDX_GROUP_PARAGRAPH) closeGroup();
    if (W.currentGroup == RDX_GROUP_TEXT || W.currentGroup == RDX_GROUP_SECTION) closeGroup();
    if (padToEven() < 0) {
        skipRestOfRecord();
        return -1;
    }
    const int result = convertPictureField();
    skipRestOfRecord();
    return result;
}

}  // namespace rdx
