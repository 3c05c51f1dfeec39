// Progress counter and its display on the text screen: a bar of dots with a
// scale line (the default), a percentage (/P) or a spinner (/TWIRL).
#include "kernel/conversion_local.h"
#include "kernel/progress.h"

#include "kernel/kernel.h"
#include "platform/bios/bios.h"
#ifdef QUORVEX_LIBRARY_BUILD
#include "kernel/library_services.h"
#endif

CONVERSION_LOCAL ProgressDisplay progressDisplay;

namespace {

constexpr const char* BAR_TEXT = ">.                                                  <";
constexpr const char* SCALE_TEXT = "0%           25%          50%          75%        100%";

ProgressDisplay& pd() { return progressDisplay; }

void spinnerExitStep() {
    if (pd().style == DisplayStyle::Spinner && !pd().quiet) finishDisplay();
}

void raisePercent() {
#ifdef QUORVEX_LIBRARY_BUILD
    // Every second percent is a step the host hears of.
    if (pd().percent >= 100) return;
    ++pd().percent;
    if (pd().percent % 2 == 0) dllProgressStep();
#else
    if (pd().percent >= 100 || pd().quiet) return;
    ++pd().percent;
    if (pd().percent % 2 == 0) updateDisplay(pd().percent);
#endif
}

}  // namespace

void setCursorPosition(uint8_t row, uint8_t column) { biosSetCursorPosition(0, row, column); }

void writeCharAtCursor(char ch) { biosWriteCharacter(0, static_cast<uint8_t>(ch), 1); }

void readScreenState(uint8_t* row, uint8_t* column) {
    uint8_t page = biosGetActivePage();
    biosGetCursorPosition(page, row, column);
}

void setDisplayPosition(uint8_t row, uint8_t column) {
    pd().writeRow = row;
    pd().writeColumn = column;
}

void writeDisplayText(const char* text) {
    for (int i = 0; text[i] != '\0'; ++i) {
        int column = pd().writeColumn + i;
        if (column > 0xFF) break;
        setCursorPosition(pd().writeRow, static_cast<uint8_t>(column));
        writeCharAtCursor(text[i]);
    }
    // The writing column moves on by one whatever the text's length: the bar's
    // marks are written one cell further each time.
    ++pd().writeColumn;
}

void initDisplay(DisplayStyle style) {
    ProgressDisplay& p = pd();
    p.style = style;
    if (style == DisplayStyle::FixedReader || style == DisplayStyle::FixedWriter) {
        p.row = style == DisplayStyle::FixedReader ? 10 : 19;
        p.column = 16;
    } else {
        uint8_t row, column;
        readScreenState(&row, &column);
        p.row = static_cast<uint8_t>(row + 1);
        p.column = column;
    }
    switch (style) {
    case DisplayStyle::Numeric:
        setDisplayPosition(p.row, p.column);
        writeDisplayText(p.numeric);
        break;
    case DisplayStyle::Spinner:
        p.row = static_cast<uint8_t>(p.row - 1);
        setDisplayPosition(p.row, p.column);
        writeDisplayText("-");
        break;
    default:
        setDisplayPosition(p.row, p.column);
        writeDisplayText(BAR_TEXT);
        setDisplayPosition(static_cast<uint8_t>(p.row + 1), p.column);
        writeDisplayText(SCALE_TEXT);
        setDisplayPosition(p.row, static_cast<uint8_t>(p.column + 2));
        break;
    }
}

void updateDisplay(uint16_t percent) {
    ProgressDisplay& p = pd();
    switch (p.style) {
    case DisplayStyle::Numeric: {
        char* t = p.numeric;
        if (percent >= 100) {
            t[0] = '1', t[1] = '0', t[2] = '0';
        } else {
            t[2] = static_cast<char>(t[2] + 2);
            if (t[2] > '9') {
                t[2] = static_cast<char>(t[2] - 10);
                t[1] = t[1] == ' ' ? '1' : static_cast<char>(t[1] + 1);
            }
        }
        setDisplayPosition(p.row, p.column);
        writeDisplayText(t);
        break;
    }
    case DisplayStyle::Spinner: {
        static const char* const marks[4] = {"-", "\\", "|", "/"};
        setDisplayPosition(p.row, p.column);
        writeDisplayText(marks[(percent % 8) / 2]);
        break;
    }
    case DisplayStyle::None:
        break;
    default:
        writeDisplayText(".");
        break;
    }
}

void finishDisplay() {
    ProgressDisplay& p = pd();
    switch (p.style) {
    case DisplayStyle::Numeric:
        setDisplayPosition(p.row, p.column);
        writeDisplayText("100%");
        break;
    case DisplayStyle::Spinner:
        setDisplayPosition(p.row, p.column);
        writeDisplayText(".");
        --p.writeColumn;  // the writing position stays on the spinner's cell
        break;
    case DisplayStyle::None:
        break;
    default:
        setDisplayPosition(p.row, static_cast<uint8_t>(p.column + 51));
        writeDisplayText(".");
        break;
    }
}

int startProgress(uint32_t total, uint16_t type) {
    ProgressDisplay& p = pd();
    p = ProgressDisplay{};
    p.type = type;
    kernelState.progressType = type;
    uint32_t units = total / 100;
    if (units > 65500) units = 65500;
    if (units == 0) units = 1;
    p.unitsPerPercent = static_cast<uint16_t>(units);
#ifdef QUORVEX_LIBRARY_BUILD
    p.quiet = false;
    dllProgressStart();
    return 0;
#endif
    uint16_t flags = kernelState.optionFlags;
    p.quiet = (flags & OPT_QUIET) != 0;
    if (p.quiet) return 0;
    DisplayStyle style = DisplayStyle::Bar;
    if (flags & OPT_FIXED_DISPLAY) {
        if (type == PROGRESS_READER) style = DisplayStyle::FixedReader;
        else if (type == PROGRESS_WRITER) style = DisplayStyle::FixedWriter;
    } else if (flags & OPT_PERCENT_DISPLAY) {
        style = DisplayStyle::Numeric;
    } else if (flags & OPT_SPINNER) {
        style = DisplayStyle::Spinner;
    }
    addExitStep(spinnerExitStep);
    initDisplay(style);
    return 0;
}

int startProgress(uint32_t total, int, uint16_t type) { return startProgress(total, type); }

int addProgressSlow(int16_t units) {
    ProgressDisplay& p = pd();
    int32_t count = int32_t(p.unitCount) + units;
    if (count < 0) return 0;  // would go below nothing: ignored
    while (count >= p.unitsPerPercent) {
        count -= p.unitsPerPercent;
        raisePercent();
    }
    p.unitCount = static_cast<uint16_t>(count);
    return 0;
}

void stepProgress() { raisePercent(); }

int finishProgress() {
    ProgressDisplay& p = pd();
#ifdef QUORVEX_LIBRARY_BUILD
    while (p.percent < 100) raisePercent();
    dllProgressFinish();
    return 0;
#endif
    if (p.quiet) return 0;
    while (p.percent < 100) raisePercent();
    finishDisplay();
    return 0;
}

uint16_t getProgressPercent() { return pd().percent; }

void resetProgress() { progressDisplay = ProgressDisplay{}; }
