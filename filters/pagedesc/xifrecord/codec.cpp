// What both directions of the tagged-record codec share: the state, the
// group stack and the status.
#include "filters/pagedesc/xifrecord/xifrecord.h"

#include "gfxformat/gfxio.h"
#include "kernel/kernel.h"
#include "kernel/vbuf.h"

TaggedCodecState taggedCodec;

void resetTaggedCodec() { taggedCodec = TaggedCodecState{}; }

void createGroupStack() {
    TaggedGroupStack& s = taggedCodec.groupStack;
    s.buffer = createVirtualBuffer(TAGGED_GROUP_STACK_SIZE);
    s.depth = 0;
    if (s.buffer < 0) exitFilter(EXIT_NO_MEMORY);
}

uint32_t taggedGroupDepth() { return taggedCodec.groupStack.depth; }

void commitStatusCode() {
    if (taggedCodec.status >= 0) firstErrorCode = static_cast<uint16_t>(taggedCodec.status);
}
