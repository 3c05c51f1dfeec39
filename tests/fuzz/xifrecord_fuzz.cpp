// Fuzz target: the tagged-record decoder on arbitrary bytes, from the graphics
// input and from a virtual buffer, each to the end of the input. Every value
// part is taken by the reader its kind calls for (reals from 0xF6 and 0xF7),
// and a third pass skips every group whole.
#include "filters/pagedesc/xifrecord/xifrecord.h"
#include "kernel/vbuf.h"
#include "reader_harness.h"

namespace {

// Records to the end; a stuck decoder would loop, so each record must take bytes.
void decodeAll(bool skipGroups) {
    for (;;) {
        const uint32_t before = taggedByteCount();
        uint16_t id, kind, count;
        const XifRecordCode code = readTaggedRecord(id, kind, count);
        if (code == XIF_CODE_END) return;
        if (taggedByteCount() == before) std::abort();
        if (code == XIF_CODE_FILLER || code == XIF_CODE_NO_KIND) continue;
        switch (kind) {
            case TAGGED_GROUP_BEGIN:
                if (skipGroups) skipTaggedGroup(id);
                break;
            case TAGGED_BYTE:
            case TAGGED_BYTE_B:
                readTaggedSignedByte();
                break;
            case TAGGED_SHORT_STRING:
            case TAGGED_LONG_STRING:
                for (uint32_t i = 0; i < count; ++i) readTaggedByte();
                break;
            case TAGGED_SHORT_WORDS_A:
            case TAGGED_SHORT_WORDS:
                for (uint32_t i = 0; i < count; ++i) readTaggedWord();
                break;
            case TAGGED_LONG_WORDS:
                for (uint32_t i = 0; i + 1 < count; i += 2) readTaggedReal();
                if (count & 1) readTaggedWord();
                break;
            case TAGGED_WORD:
            case TAGGED_WORD_B:
                readTaggedWord();
                break;
            case TAGGED_REAL:
                readTaggedReal();
                break;
            default:
                skipTaggedPayload(kind, count);
                break;
        }
    }
}

// A fresh codec (count 0, group 0, an empty stack) reading from source.
void restartCodec(int source) {
    resetTaggedCodec();
    createGroupStack();
    setTaggedByteSource(source);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzreader::runOnFile(data, size, resetTaggedCodec, [&](const std::string& in, const std::string&) {
        if (openGraphicsInput(in.c_str()) < 0) return;
        restartCodec(-1);
        decodeAll(false);
        closeGraphicsFiles();

        // A small buffer, so that longer inputs spill to its file.
        const int buffer = createVirtualBuffer(256);
        if (buffer < 0) return;
        pushVirtualBytes(buffer, data, size);
        restartCodec(buffer);
        decodeAll(false);
        deleteVirtualBuffer(buffer);

        const int again = createVirtualBuffer(256);
        if (again < 0) return;
        pushVirtualBytes(again, data, size);
        restartCodec(again);
        decodeAll(true);
        deleteVirtualBuffer(again);
    });
    return 0;
}
