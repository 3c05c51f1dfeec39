// The WITA writer's record handlers and the run's shared steps.
#pragma once

#include <cstdint>

namespace wita {

// Sorts the writer's token table and makes it the one dispatchToken searches.
void useWitaTokenTable();
// The steps a text byte and a text marker take first.
void openTextGroup();
void prepareText();
// The end of the header or footer being collected, as its end record does it.
void endPageElement();
// Closes the footnotes still open in the current context.
void closeOpenNotes();
void openPageElementQueues(uint8_t type);
// The run's own failure: the stream and files closed, the queues and the
// intermediate deleted, the partial foreign file kept.
[[noreturn]] void abortWriter(int code);

}  // namespace wita
