// The Office Power writer: a document intermediate into an ICL Office Power
// document, 6.0 or 7.0. The token pass puts the body and the running texts into
// virtual buffers through the stream's output hook; the assembly then writes the
// head blocks, the body and the summary straight to the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "docstream/dispatch.h"
#include "docstream/token.h"

namespace officepower {

inline constexpr const char* FORMAT_NAME = "ICL Office Power 6.0, 7.0";

// ---- output bytes ---------------------------------------------------------------
constexpr int OP_INITIAL_RULER = 0x01;
constexpr int OP_HEADER_MARK = 0x02;
constexpr int OP_FOOTER_MARK = 0x03;
constexpr int OP_ENQ = 0x05;
constexpr int OP_BEL = 0x07;
constexpr int OP_BS = 0x08;
constexpr int OP_HT = 0x09;
constexpr int OP_LF = 0x0A;
constexpr int OP_VT = 0x0B;
constexpr int OP_FF = 0x0C;
constexpr int OP_SO = 0x0E;
constexpr int OP_SI = 0x0F;
constexpr int OP_DLE = 0x10;
constexpr int OP_HARD_HYPHEN = 0x11;
constexpr int OP_DC2 = 0x12;
constexpr int OP_CAN = 0x18;
constexpr int OP_EM = 0x19;
constexpr int OP_CENTRE = 0x1A;
constexpr int OP_ESC = 0x1B;
constexpr int OP_FS = 0x1C;
constexpr int OP_GS = 0x1D;
constexpr int OP_RS = 0x1E;
constexpr int OP_US = 0x1F;

// ---- rulers -----------------------------------------------------------------------
constexpr int RULER_BYTES = 261;        // every ruler's store
constexpr int RULER_LENGTH = 258;       // written length of a text ruler
constexpr int TABLE_RULER_LENGTH = 261;  // of a table ruler
constexpr int RULER_COLUMNS = 256;
constexpr uint8_t TABLE_SPACING = 0x40;
constexpr int MAX_LINE_SPACING = 63;    // below the table-ruler mark

struct OfficePowerRuler {
    uint8_t bytes[RULER_BYTES];
};

enum RulerId { RULER_MAIN, RULER_NOTES, RULER_HEADER, RULER_FOOTER, RULER_TABLE, RULER_KINDS };
// Contexts whose last written ruler is kept.
enum RulerContext { CONTEXT_NOTES, CONTEXT_HEADER, CONTEXT_FOOTER, CONTEXT_MAIN, CONTEXT_COUNT };

// ---- settings rows ----------------------------------------------------------------
constexpr size_t SETTING_VALUE_AREA = 27;
struct SettingRow {
    const char* name;
    int16_t first;
    int16_t second;
    char value[SETTING_VALUE_AREA];
};
constexpr int SETTING_ROWS = 37;
constexpr int SETTING_ROWS_60 = 33;
constexpr int STYLE_KEY_ROWS = 15;
constexpr int SUMMARY_ROWS = 4;
constexpr int FONT_KEY_ROWS = 14;
extern const SettingRow initialSettings[SETTING_ROWS];
extern const SettingRow styleKeyTable[STYLE_KEY_ROWS];
extern const SettingRow initialSummary[SUMMARY_ROWS];
extern const SettingRow fontKeyTable[FONT_KEY_ROWS];

// ---- fonts, numbering ------------------------------------------------------------
constexpr int FONT_SLOTS = 31;
constexpr size_t FONT_NAME_MAX = 40;
struct FontSlot {
    char* name;  // tracked-heap copy
    int16_t pointSize;
    int16_t psFlag;
    int16_t serifFlag;
    int16_t index;
};

constexpr int NUMBERING_LEVELS = 6;
constexpr size_t AFFIX_MAX = 10;
struct NumberingLevel {
    int16_t start;
    char prefix[AFFIX_MAX + 1];
    int16_t style;
    char suffix[AFFIX_MAX + 1];
    int16_t flag;
};
enum PageSet { SET_FIRST = 0, SET_LATER = 1 };

// ---- character and language tables ----------------------------------------------
constexpr int OFFICE_POWER_CHAR_ROWS = 147;
constexpr int OFFICE_POWER_CHAR_COLUMNS = 7;
constexpr int CHAR_COLUMN_437 = 0;
constexpr int CHAR_COLUMN_8591 = 4;
extern const int16_t OfficePowerCharTable[OFFICE_POWER_CHAR_ROWS][OFFICE_POWER_CHAR_COLUMNS];
// The table column of a code page, -1 for a page the table has no column for.
int charTableColumn(int codePage);
// The first row whose column holds the character, or -1.
int findCharRow(int column, int character);
// The language number of a Windows language id, 0 when it has none.
int officePowerLanguage(int64_t id);

// ---- the text state saved around running texts and notes --------------------------
struct TabArrays {
    uint16_t count;
    uint16_t positions[255];
    uint8_t kinds[255];
    uint8_t fills[255];
};

struct TextContext {
    OfficePowerRuler rulers[RULER_KINDS];
    int current;         // RulerId of the current ruler
    int currentLength;   // 258 or 261
    bool pending;
    TabArrays tabs;
    int leftMargin, rightMargin;
    int lineSpacing;
    uint16_t attributes;
    int alignment;
    int column;
    bool tableOn;
    int tableFlags, tableColumns, savedTableColumns, cellCounter;
    int spaceBefore, spaceAfter;
};

// ---- the whole writer state -------------------------------------------------------
constexpr int RUNNING_BUFFERS = 4;  // first-page headers, footers; later-pages headers, footers
constexpr uint32_t BODY_BUFFER_SIZE = 2048;
constexpr uint32_t RUNNING_BUFFER_SIZE = 256;
constexpr uint32_t STREAM_BUFFER = 2048;
constexpr size_t NOTES_TEXT_MAX = 512;

struct OfficePowerState {
    bool version7 = false;
    bool courierOnly = false;  // /V0
    int systemCodePage = 437;
    int foreign = -1, intermediate = -1;

    // buffers
    int body = -1;
    int running[RUNNING_BUFFERS] = {-1, -1, -1, -1};
    int currentRunning = -1;
    uint64_t bodyCount = 0;   // bytes in the body buffer
    int64_t lastPageFF = -1;  // offset of the last main-text page break's FF, -1 none
    int64_t takenPageFF = -1; // that offset while its FF is taken back

    // settings and layout values
    SettingRow settings[SETTING_ROWS];
    std::string notesText;
    int pageLength[2] = {66, 66};
    int headerLines = 6, footerLines = 6;
    int pageNumberStyle[2] = {0, 0};
    int laterPageStart = 1;
    int noteNumberStyle[2] = {0, 0};
    int firstNoteNumber[2] = {1, 1};
    int layoutPageNumber = 1;
    bool layoutPageNumberSet = false;
    // The values of one set only, as the first page ended (first layout record).
    struct {
        bool fixed = false;
        int headerLines = 6, footerLines = 6, layoutPageNumber = 1;
    } firstPage;
    int landscape[2] = {0, 0};
    int pageCount = 1;
    int hzLines = 2;
    NumberingLevel levels[NUMBERING_LEVELS];
    NumberingLevel pageLevels[2][NUMBERING_LEVELS];

    // fonts
    FontSlot fonts[FONT_SLOTS] = {};
    int fontCount = 0;
    int pitch = 10;
    std::string fontName;  // current font, empty = Courier
    bool fontSeen = false;
    bool lineDraw = false;

    // text state
    TextContext text;
    OfficePowerRuler lastWritten[CONTEXT_COUNT];
    bool lastWrittenValid[CONTEXT_COUNT] = {};
    bool marginsSetOnce = false;
    bool mainJustified = false, runningJustified = false;
    int underlineMode = 0;
    int language = 0;
    bool upperCase = false;
    int indentMarks = 0;
    bool lineEndsWithRS = false;
    bool tabToMargin = false;
    bool lookAheadFlag = false;
    int lookAheadResult = -1;  // -1 none yet, else recordPairAhead's answer
    bool temporaryIndent = false;
    int savedLeft = 0, savedRight = 0;
    bool tableEnded = false;
    bool restoreFlag = false;
    int runningState = 0;  // 0 main, 1 footer, 2 header
    int runningMarker = 0;
    int headerBits = 0, footerBits = 0;
    bool inNote = false;
    bool noteOnPage = false;
    int pageNumber = 1;
    bool pageStart = true;
    bool layoutChange = false;
    // Look-ahead scans that met the end of the input.
    struct {
        bool textBefore = false, pair = false, selection = false;
    } aheadEnded;
    // The last answers of textBeforeRecord and recordPairAhead, kept while the
    // record or byte that decided them is still ahead.
    struct AheadAnswer {
        bool valid = false;
        int answer = 0;
    } textAhead, pairAhead;
    TextContext mainSaved;
    TextContext noteSaved;
};

extern OfficePowerState op;

// ---- start-up and assembly ----------------------------------------------------------
[[noreturn]] void startOfficePowerWriter(int argc, char** argv);
void resetOfficePowerState();
// Defaults of every value the pass changes, with the pitch found by the pre-scan.
void initOfficePowerState(int pitch);
int prescanFirstFont();
int putDocumentChar(int ch);
// The output hook's targets.
void hookBody();
void hookRunning(int buffer);
int bodyPut(int byte);
int bodyUnput();

int writeSettingsBlock();
int writeStyleBlock();
int writeLayoutRecord(int set);
int copyRunningTextBlock(int marker, int kind, int buffer);
int writeSummaryAndTrailer();
int emptyVirtualBuffer(int number);
void setSetting(const char* name, const char* value);
const char* settingValue(const char* name);

// ---- the token pass ---------------------------------------------------------------------
int processIntermediateByte();
// The three letters after ESC GS as a code; false when the input ends first.
bool readTokenLetters(TokenCode& code);
int dispatchOfficePowerToken();
extern const TokenDispatchEntry OfficePowerTokenTable[75];
// Ends a header, footer or note that the input left open (warning 5).
void closeOpenTexts();
void endOpenTable();
// A layout change of the last page, which no page break followed: the
// later-pages layout goes behind the last page break's FF.
int finishLaterLayout();

// ---- rulers -----------------------------------------------------------------------------
OfficePowerRuler& ruler(int id);
OfficePowerRuler& currentRuler();
int writeRulerIfChanged(const OfficePowerRuler& r, int length);
void writePendingRuler();
int buildRuler(OfficePowerRuler& r);
// The column byte of a tab stop: its alignment's kind, 5 for 'R' with a fill.
uint8_t rulerTabKind(uint8_t alignment, uint8_t fill);
// True when the current ruler changed.
bool setMargins(int left, int right);
void defaultRulers();
void setFontSettings(int pointSize);

// ---- look-ahead ---------------------------------------------------------------------
// textBeforeRecord is asked about one record only (the tab-stop record).
int textBeforeRecord(TokenCode code);
int recordPairAhead(TokenCode a, TokenCode b);
// The selection (hex, field 2) and second value (decimal, field 1) of the next
// header-or-footer end record; 4 and -1 when none comes or no buffer can be had.
void readRunningTextSelection(int& selection, int& second);
// Drops the kept look-ahead answers: what decided them may have been read.
void forgetLookAhead();
// True for the records whose handlers read past their own record end or
// consume a record a look-ahead answer rests on.
bool readsBeyondRecord(TokenCode code);

}  // namespace officepower
