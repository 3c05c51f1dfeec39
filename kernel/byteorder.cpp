#include "kernel/byteorder.h"

uint16_t swapWordIf(uint16_t value, int flag) {
    if (flag != 1) return value;
    return static_cast<uint16_t>((value >> 8) | (value << 8));
}

uint32_t swapLongIf(uint32_t value, int flag) {
    if (flag != 1) return value;
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
}

uint16_t loadWord(const uint8_t* bytes, int flag) {
    return swapWordIf(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)), flag);
}

uint32_t loadLong(const uint8_t* bytes, int flag) {
    uint32_t v = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                 (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return swapLongIf(v, flag);
}

void storeWord(uint16_t value, uint8_t* bytes, int flag) {
    uint16_t v = swapWordIf(value, flag);
    bytes[0] = static_cast<uint8_t>(v);
    bytes[1] = static_cast<uint8_t>(v >> 8);
}

void storeLong(uint32_t value, uint8_t* bytes, int flag) {
    uint32_t v = swapLongIf(value, flag);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
}
