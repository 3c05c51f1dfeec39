// Byte order: the system's own data is little-endian; a flag of 1 says that a
// foreign value is stored most significant byte first. Any other flag value
// means "as is". This unit depends on nothing else, so that writers can link it
// without the rest of the kernel.
#pragma once

#include <cstdint>

// The value with its two bytes exchanged when flag is 1, else unchanged.
uint16_t swapWordIf(uint16_t value, int flag);
// The value with its four bytes in reverse order when flag is 1, else unchanged.
uint32_t swapLongIf(uint32_t value, int flag);

// bytes[0] (low) and bytes[1] (high), swapped by swapWordIf when flag is 1.
uint16_t loadWord(const uint8_t* bytes, int flag);
// bytes[0..3] least significant first, reversed by swapLongIf when flag is 1.
uint32_t loadLong(const uint8_t* bytes, int flag);
// swapWordIf(value, flag), stored least significant byte first into bytes[0..1]:
// flag 1 stores the value high byte first.
void storeWord(uint16_t value, uint8_t* bytes, int flag);
// swapLongIf(value, flag), stored least significant byte first into bytes[0..3].
void storeLong(uint32_t value, uint8_t* bytes, int flag);
