// The layer's state and token codes.
#include "docstream/state.h"
#include "docstream/recordbuffer.h"

DocStreamState docStream;

void resetDocStreamState() {
    docStream = DocStreamState{};
    recordBuffer = RecordBuffer{};  // its blocks belong to the tracked heap
}

const char* unpackTokenCode(TokenCode code) {
    char* slot = docStream.unpackSlots[docStream.unpackCounter];
    docStream.unpackCounter = static_cast<uint16_t>((docStream.unpackCounter + 1) % UNPACK_SLOTS);
    // Bits 0-4 and 5-9 index within the alphabet; bits 10-15 reach 63 for codes
    // that spilled, and every index from the alphabet's end on gives its NUL.
    const unsigned third = code >> 10;
    slot[0] = TOKEN_ALPHABET[code & 0x1F];
    slot[1] = TOKEN_ALPHABET[(code >> 5) & 0x1F];
    slot[2] = third < TOKEN_ALPHABET_LENGTH ? TOKEN_ALPHABET[third] : '\0';
    slot[3] = '\0';
    return slot;
}
