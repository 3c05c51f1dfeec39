// Embedded pictures through sibling graphics writers.
#include "docstream/picture.h"

#include <string>

#include "docstream/records.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/sibling.h"
#include "platform/dos/dos.h"

namespace {

struct CopyBuffer {
    uint8_t* data = nullptr;
    uint32_t size = 0;
};

CopyBuffer takeCopyBuffer() {
    for (uint32_t size : PICTURE_COPY_SIZES) {
        if (void* p = allocTracked(size + PICTURE_COPY_SPARE)) return CopyBuffer{static_cast<uint8_t*>(p), size};
    }
    return CopyBuffer{};
}

// A temporary beside the intermediate, created here and now: a name that someone
// else takes first only makes us try the next one.
int createTemporary(std::string& name) {
    const char* beside = kernelState.options.intermediateName.c_str();
    for (int clash = 0; clash < PICTURE_NAME_CLASHES; ++clash) {
        if (makeTempName(beside, name) != 0) break;
        int h = createNewFile(name.c_str());
        if (h >= 0) return h;
        if (dosGetExtendedError() != DOSERR_FILE_EXISTS) break;
    }
    name.clear();
    return -1;
}

bool writeAll(int h, const uint8_t* data, uint32_t n) {
    return n == 0 || writeFile(h, data, n) == static_cast<int32_t>(n);
}

// The picture's bytes, up to the end of its field, into the file.
bool copyPicture(int h, const CopyBuffer& buffer) {
    uint32_t filled = 0;
    bool ok = true;
    for (int b; (b = readHexByte()) != -1;) {
        buffer.data[filled++] = static_cast<uint8_t>(b);
        if (filled == buffer.size) {
            ok = ok && writeAll(h, buffer.data, filled);
            filled = 0;
        }
    }
    return writeAll(h, buffer.data, filled) && ok;
}

// Every byte of the file to put. False when it cannot be read or holds nothing.
bool deliverOutput(const std::string& name, const CopyBuffer& buffer, EmbeddedPutRoutine put) {
    if (getFileSize(name.c_str()) == 0) return false;
    int h = openFile(name.c_str(), OPEN_READ);
    if (h < 0) return false;
    int32_t n;
    while ((n = readFile(h, buffer.data, buffer.size)) > 0)
        for (int32_t i = 0; i < n; ++i) put(buffer.data[i]);
    closeFile(h);
    return n == 0;
}

}  // namespace

uint16_t graphicsModuleForKind(int16_t kind) {
    switch (kind) {
    case 1: return 610;
    case 2: return 602;
    case -1: return 0;
    default: return static_cast<uint16_t>(kind);
    }
}

int convertEmbeddedObject(EmbeddedObjectRequest& request, EmbeddedPutRoutine put) {
    if (kernelState.graphicsOptionFlags == 0) return -1;
    const uint16_t module = graphicsModuleForKind(request.kind);
    if (checkSiblingFilter(module, 1) != 0) return -1;

    CopyBuffer buffer = takeCopyBuffer();
    if (buffer.data == nullptr) return -1;
    std::string picture, output;
    int h = createTemporary(picture);
    if (h < 0) {
        freeTracked(buffer.data);
        return -1;
    }
    const bool copied = copyPicture(h, buffer);
    const bool closed = closeFile(h) == 0;
    if (!copied || !closed || makeTempName(picture.c_str(), output) != 0) {
        deleteFile(picture.c_str());
        freeTracked(buffer.data);
        return -1;
    }

    const char variant[2] = {static_cast<char>('0' + request.variant), '\0'};
    int result = runSiblingFilter(module, 1, picture.c_str(), output.c_str(), variant);
    if (result == 0) {
        if (deliverOutput(output, buffer, put))
            request.kind = 0;
        else
            result = -1;
    }
    if (!(kernelState.graphicsOptionFlags & GOPT_KEEP_TEMP_FILES)) {
        deleteFile(picture.c_str());
        deleteFile(output.c_str());
    }
    freeTracked(buffer.data);
    return result;
}
