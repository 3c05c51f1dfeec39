// Link mode: a child filter hands its output blocks to the parent that started
// it, and the parent may stop it after any block.
//
// The channel is an AF_UNIX SOCK_SEQPACKET socket pair; the /L= block callback
// names the child's end (segment) and a callback id (offset). Messages, one per
// datagram, little-endian:
//   BLOCK  child -> parent: "QVXB", u16 callback id, u32 n (1..65535), the n
//          bytes of the block, the percentage byte behind it (n + 11 bytes);
//   ANSWER parent -> child: "QVXA", u16 answer, u16 next segment, u16 next
//          callback id (10 bytes).
// The parent starts with callback id 0x0100 and names id + 1 in each answer.
// Answer 0: the child goes on. Any other answer is the parent's stop answer:
// the child stores it in the parent's result word and ends with exit code 0.
// The child's end shows as the end of the channel.
#pragma once

#include "kernel/conversion_local.h"

#include <cstddef>
#include <cstdint>

#include "kernel/kernel.h"

constexpr uint16_t LINK_FIRST_CALLBACK_ID = 0x0100;
constexpr uint32_t LINK_BLOCK_MAX = 65535;
constexpr uint32_t LINK_BLOCK_OVERHEAD = 11;  // magic, id, length, percentage
constexpr uint32_t LINK_ANSWER_SIZE = 10;
constexpr size_t FAR_ADDRESS_TEXT = 9;        // "SSSS:OOOO"

struct LinkBlock {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint8_t percent = 0;
};

struct LinkState {
    // The child's side.
    bool channelChecked = false;
    uint16_t handedBack = 0;  // a stop answer kept while the small-buffer setting is on

    // The parent's side: one linked child at a time.
    int childPid = -1;
    int channel = -1;             // the parent's end; -1 when closed
    uint16_t childSegment = 0;    // the child's end as the child numbers it
    bool resultTaken = false;     // the result word in the own arena
    uint16_t resultOffset = 0;
    uint16_t expectedId = LINK_FIRST_CALLBACK_ID;
    bool answerDue = false;
    uint8_t* message = nullptr;   // LINK_BLOCK_MAX + LINK_BLOCK_OVERHEAD + 1 bytes
};

extern CONVERSION_LOCAL LinkState linkState;

// ---- the child's side ---------------------------------------------------------------
// The hand-over of one output block and the percentage byte behind it
// (address[length]), called by writeOutputBlock in link mode. Answer 0: the
// length. A stop answer while the small-buffer setting is on: 0, the answer kept
// for takeHandedBackAnswer. Any other stop answer is stored in the result word
// (storeLinkResultWord), cleanUpLinkMode runs and the process ends at once with
// exit code 0, past any release's own end. A broken channel ends the run through
// fatalExit (4).
int32_t deliverLinkBlock(const uint8_t* address, uint32_t length);
// The stop answer writeOutputBlock handed back (0 when none), cleared on reading.
uint16_t takeHandedBackAnswer();
// Before a stopped child ends: deletes every virtual buffer with its spill file
// and forgets the temporary names made. 0.
int cleanUpLinkMode();

// ---- the parent's side ----------------------------------------------------------------
// Writes "SSSS:OOOO" (upper-case hex) and a NUL; the position after the nine
// characters.
char* formatFarAddressHex(char* text, FarAddress address);
// Starts path with argv[0] = path, then args[0..count), then "/L=" with the
// child's end of a new channel, a null terminate address and a result word
// (cleared) in the own arena. The child gets that end, the arena and descriptors
// 0-2. 0, or -1 when it cannot be started (nothing is left open).
int startLinkedChild(const char* path, const char* const* args, int count);
// Waits for the next block: 1 and the block (valid until the next call), 0 when
// the child has closed its end, -1 on a protocol error (a message of another
// magic, callback id or size; the parent's end is then closed) or when the
// previous block is still unanswered.
int nextLinkBlock(LinkBlock* block);
// Answers the block just taken: 0 to go on, any other value to stop the child.
// 0, or -1 (no block to answer, or the channel is gone; the end is then closed).
int answerLinkBlock(uint16_t answer);
// Closes the parent's end of the channel. 0.
int closeLinkChannel();
// Closes the parent's end, then waits for the child: its exit code, or -1 when
// it died by a signal.
int waitLinkedChild();
// The result word of the last linked child, or -1 when it had none.
int32_t linkResultWord();

// Ends any linked child's channel and forgets everything (tests start afresh).
void resetLinkState();
