// Progress counter: for now it keeps the progress type and counts nothing.
#include "kernel/progress.h"

#include "kernel/kernel.h"

ProgressDisplay progressDisplay;

int startProgress(uint32_t, uint16_t type) {
    progressDisplay = ProgressDisplay{};
    progressDisplay.type = type;
    kernelState.progressType = type;
    progressDisplay.unitsPerPercent = 0xFFFF;
    return 0;
}

int startProgress(uint32_t total, int, uint16_t type) { return startProgress(total, type); }
int addProgress(int16_t) { return 0; }
void stepProgress() {}
int finishProgress() { return 0; }
uint16_t getProgressPercent() { return progressDisplay.percent; }
void resetProgress() { progressDisplay = ProgressDisplay{}; }
