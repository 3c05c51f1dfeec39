// Progress counter and display.
#pragma once

#include "kernel/conversion_local.h"

#include <cstdint>

enum class DisplayStyle : uint8_t { None, FixedReader, FixedWriter, Bar, Numeric, Spinner };

struct ProgressDisplay {
    uint16_t unitsPerPercent = 1;
    uint16_t unitCount = 0;
    uint16_t percent = 0;
    uint16_t type = 0;
    bool quiet = true;
    DisplayStyle style = DisplayStyle::None;
    uint8_t row = 0, column = 0;            // the place chosen at start
    uint8_t writeRow = 0, writeColumn = 0;  // where the next text goes
    char numeric[5] = {' ', ' ', '0', '%', '\0'};
};

extern CONVERSION_LOCAL ProgressDisplay progressDisplay;

int startProgress(uint32_t total, uint16_t type);
// The form some converters call: the middle flag is ignored.
int startProgress(uint32_t total, int flag, uint16_t type);
// addProgress past the short way: a count below nothing or a full percent.
int addProgressSlow(int16_t units);
inline int addProgress(int16_t units) {
    ProgressDisplay& p = progressDisplay;
    const int32_t count = int32_t(p.unitCount) + units;
    if (count >= 0 && count < p.unitsPerPercent) {
        p.unitCount = static_cast<uint16_t>(count);
        return 0;
    }
    return addProgressSlow(units);
}
void stepProgress();
int finishProgress();
uint16_t getProgressPercent();
void resetProgress();

void initDisplay(DisplayStyle style);
void updateDisplay(uint16_t percent);
void finishDisplay();
void setDisplayPosition(uint8_t row, uint8_t column);
void writeDisplayText(const char* text);
void setCursorPosition(uint8_t row, uint8_t column);
void writeCharAtCursor(char ch);
void readScreenState(uint8_t* row, uint8_t* column);

// One unit of work, as the conversion stream counts a byte read: a 16-bit add
// and a compare, the display only at a full percent.
inline void countProgressUnit() {
    if (++progressDisplay.unitCount >= progressDisplay.unitsPerPercent) {
        progressDisplay.unitCount = 0;
        stepProgress();
    }
}
// n units at once, with the display stepped wherever n single units would step it.
inline void countProgressUnits(uint32_t n) {
    while (n > 0) {
        ProgressDisplay& p = progressDisplay;
        if (p.unitCount < p.unitsPerPercent) {
            uint32_t room = static_cast<uint32_t>(p.unitsPerPercent - p.unitCount);
            if (n < room) {
                p.unitCount = static_cast<uint16_t>(p.unitCount + n);
                return;
            }
            n -= room;
            p.unitCount = 0;
            stepProgress();
            continue;
        }
        countProgressUnit();
        --n;
    }
}
