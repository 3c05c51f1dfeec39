// Record writers: every byte goes out through putByte.
#include "docstream/records.h"
#include "kernel/stream.h"

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// The digits of a value: start from the widest divisor and drop one while it
// exceeds the value, down to 1, so there is never a leading zero.
template <typename T>
void putDigits(T value, T divisor) {
    while (divisor > value && divisor > 1) divisor = static_cast<T>(divisor / 10);
    while (divisor > 0) {
        putByte(static_cast<int>(value / divisor) + '0');
        value = static_cast<T>(value % divisor);
        divisor = static_cast<T>(divisor / 10);
    }
}

}  // namespace

int beginRecord(TokenCode code) {
    putByte(DOC_ESC);
    putByte(DOC_GS);
    return putTokenChars(code);
}

int putTokenChars(TokenCode code) {
    const char* characters = unpackTokenCode(code);
    for (int i = 0; i < 3; ++i) putByte(static_cast<uint8_t>(characters[i]));
    return 0;
}

int endRecord() { return putByte(DOC_RS); }

int putEmptyRecord(TokenCode code) {
    beginRecord(code);
    return endRecord();
}

int putHexDigit(uint16_t value) { return putByte(HEX_DIGITS[value & 0x0F]); }

int putHexByte(uint16_t value) {
    putHexDigit(static_cast<uint16_t>(value >> 4));
    return putHexDigit(value);
}

int putHexByteField(uint16_t value, int separator) {
    putHexByte(value);
    if (separator != 0) putByte(DOC_US);
    return 0;
}

int putHexByteField(uint16_t value) { return putHexByteField(value, 1); }

int putHexWordField(uint16_t value) {
    putHexByte(static_cast<uint16_t>(value >> 8));
    putHexByte(value);
    return putByte(DOC_US);
}

int putHexWordFieldAlt(uint16_t value) { return putHexWordField(value); }

int putDecimal(uint16_t value) {
    putDigits<uint16_t>(value, 10000);
    return 0;
}

int putDecimalField(uint16_t value) {
    putDecimal(value);
    return putByte(DOC_US);
}

int putLongDecimalField(uint32_t value) {
    putDigits<uint32_t>(value, 1000000000u);
    return putByte(DOC_US);
}
