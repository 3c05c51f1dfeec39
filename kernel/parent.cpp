// What a child stores in its parent's memory: the two values of the parent's
// result area (/GEX) and the status of the picture record (/GI=). The far
// addresses come from the command line; the DOS layer reaches only a shared
// arena, so an address that names anything else stores nothing and the run
// goes on as without the option.
#include "kernel/byteorder.h"
#include "kernel/kernel.h"
#include "platform/dos/share.h"

int storeParentResult(uint32_t first, uint32_t second) {
    const FarAddress& a = kernelState.options.parentResult;
    if (a.isNull()) return 0;
    uint8_t bytes[8];
    storeLong(first, bytes, 0);
    storeLong(second, bytes + 4, 0);
    dosFarWrite(a.segment, a.offset, bytes, sizeof bytes);
    return 0;
}

int markPictureRecord() {
    const FarAddress& a = kernelState.options.pictureRecord;
    if (a.isNull() || a.offset > 0xFFFF - PictureInfoRecord::SIZE) return -1;
    uint8_t request[2];
    if (dosFarRead(a.segment, a.offset, request, sizeof request) != 0) return -1;
    const uint8_t status[2] = {'0', 0};
    const auto at = static_cast<uint16_t>(a.offset + PictureInfoRecord::STATUS);
    if (dosFarWrite(a.segment, at, status, sizeof status) != 0) return -1;
    return loadWord(request, 0);
}

int fillPictureRecord(uint16_t resolution, uint16_t width, uint16_t height, uint16_t value1,
                      uint16_t value2, uint16_t value3, uint16_t value4) {
    const FarAddress& a = kernelState.options.pictureRecord;
    if (a.isNull() || a.offset > 0xFFFF - PictureInfoRecord::SIZE) return -1;
    const uint16_t words[7] = {resolution, width, height, value1, value2, value3, value4};
    uint8_t bytes[sizeof words];
    for (size_t i = 0; i < 7; ++i) storeWord(words[i], bytes + 2 * i, 0);
    const auto at = static_cast<uint16_t>(a.offset + PictureInfoRecord::RESOLUTION);
    return dosFarWrite(a.segment, at, bytes, sizeof bytes) == 0 ? 0 : -1;
}

int fillPictureRecordKeepingWord4(uint16_t resolution, uint16_t width, uint16_t height,
                                  uint16_t value2, uint16_t value3, uint16_t value4) {
    const FarAddress& a = kernelState.options.pictureRecord;
    if (a.isNull() || a.offset > 0xFFFF - PictureInfoRecord::SIZE) return -1;
    uint8_t first[6], second[6];
    const uint16_t firstWords[3] = {resolution, width, height};
    const uint16_t secondWords[3] = {value2, value3, value4};
    for (size_t i = 0; i < 3; ++i) {
        storeWord(firstWords[i], first + 2 * i, 0);
        storeWord(secondWords[i], second + 2 * i, 0);
    }
    const auto at1 = static_cast<uint16_t>(a.offset + PictureInfoRecord::RESOLUTION);
    const auto at2 = static_cast<uint16_t>(a.offset + PictureInfoRecord::VALUE2);
    if (dosFarWrite(a.segment, at1, first, sizeof first) != 0) return -1;
    return dosFarWrite(a.segment, at2, second, sizeof second) == 0 ? 0 : -1;
}

int storePictureStatusByte(uint8_t status) {
    const FarAddress& a = kernelState.options.pictureRecord;
    if (a.isNull() || a.offset > 0xFFFF - PictureInfoRecord::SIZE) return -1;
    const auto at = static_cast<uint16_t>(a.offset + PictureInfoRecord::STATUS);
    return dosFarWrite(a.segment, at, &status, 1) == 0 ? 0 : -1;
}

int storePictureStatus(const uint8_t status[PictureInfoRecord::STATUS_BYTES]) {
    const FarAddress& a = kernelState.options.pictureRecord;
    if (a.isNull() || a.offset > 0xFFFF - PictureInfoRecord::LONG_SIZE) return -1;
    const auto at = static_cast<uint16_t>(a.offset + PictureInfoRecord::STATUS);
    return dosFarWrite(a.segment, at, status, PictureInfoRecord::STATUS_BYTES) == 0 ? 0 : -1;
}
