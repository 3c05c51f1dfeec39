// The record vocabulary (vocabulary.def) as code: a TOKEN_ constant per record
// kind, the table of every kind, and the lists of kinds that the toolkit's
// routines share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "docstream/token.h"

// TOKEN_<identifier> for every row, e.g. TOKEN_HARD_NEW_LINE.
#define RECORD_KIND(identifier, role, letters, fixity, fields) \
    inline constexpr TokenCode TOKEN_##identifier = packTokenCode(letters);
#include "docstream/vocabulary.def"
#undef RECORD_KIND

struct RecordKind {
    const char* role;     // e.g. "hard-new-line"
    char letters[4];      // the three token characters and a NUL
    TokenCode code;
    bool fixed;           // the letters are fixed by the foreign formats
    const char* fields;   // the field summary (vocabulary.def)
};

inline constexpr bool RECORD_FIXED = true;
inline constexpr bool RECORD_FREE = false;

// Every record kind, in the order of vocabulary.def.
inline constexpr RecordKind recordVocabulary[] = {
#define RECORD_KIND(identifier, role, letters, fixity, fields) \
    {role, letters, TOKEN_##identifier, RECORD_##fixity, fields},
#include "docstream/vocabulary.def"
#undef RECORD_KIND
};
inline constexpr size_t recordVocabularySize = sizeof recordVocabulary / sizeof recordVocabulary[0];

// The row of a code, or null.
const RecordKind* findRecordKind(TokenCode code);

// True when the code is one of the count codes of the list.
constexpr bool tokenInList(TokenCode code, const TokenCode* list, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (list[i] == code) return true;
    return false;
}

// The tokens reportUnknownToken skips without any report.
inline constexpr TokenCode SilentTokenList[45] = {
    TOKEN_DOCUMENT_IDENTIFICATION,
    TOKEN_DOCUMENT_FLAG,
    TOKEN_DOCUMENT_SUMMARY,
    TOKEN_MACWRITE_HEADER_VALUES,
    TOKEN_TWIPS_VALUES_FOR_THE_NEXT_RECORD,
    TOKEN_ORIENTATION,
    TOKEN_LINE_DENSITY,
    TOKEN_PAGE_OFFSET,
    TOKEN_SECOND_LEFT_EDGE_RECORD,
    TOKEN_HEADER_MARGIN,
    TOKEN_FOOTER_MARGIN,
    TOKEN_LINE_NUMBERING,
    TOKEN_WIDOW_CONTROL_WITH_LINE_COUNT,
    TOKEN_SECOND_WIDOW_CONTROL_RECORD,
    TOKEN_KEEP_TOGETHER_ON,
    TOKEN_KEEP_TOGETHER_OFF,
    TOKEN_AUTOMATIC_HYPHENATION_ON,
    TOKEN_AUTOMATIC_HYPHENATION_OFF,
    TOKEN_LANGUAGE,
    TOKEN_SOFT_PAGE_BREAK,
    TOKEN_INDENT_RESET,
    TOKEN_LEADING_BLANK_FLAG,
    TOKEN_END_OF_CENTRE,
    TOKEN_END_OF_FLUSH_RIGHT,
    TOKEN_END_OF_STYLE_DEFINITION,
    TOKEN_END_OF_STYLE_USE,
    TOKEN_BODY_STYLE,
    TOKEN_STYLE_OFF,
    TOKEN_NOTE_NUMBER_MARK_ON,
    TOKEN_NOTE_NUMBER_MARK_OFF,
    TOKEN_NOTE_AUXILIARY_RECORD_3,
    TOKEN_NOTE_AUXILIARY_RECORD_4,
    TOKEN_PICTURE_FRAME_END,
    TOKEN_TAB_STOP_LIST,
    TOKEN_DECIMAL_TAB_CHARACTER,
    TOKEN_LINE_HEIGHT_IN_TWIPS,
    TOKEN_SPACE_BEFORE,
    TOKEN_SPACE_AFTER,
    TOKEN_DEFAULT_COLOUR,
    TOKEN_UNDERLINE_MODE,
    TOKEN_NOTE_NUMBERING_STYLE,
    TOKEN_SET_PAGE_NUMBER,
    TOKEN_NUMBERING_LEVEL_END,
    TOKEN_LOOK_AHEAD_FLAG_OFF,
    TOKEN_END_OF_MARKED_TEXT,
};

// Records that end a measured field when filling to a tab stop.
inline constexpr TokenCode fieldEndTokens[21] = {
    TOKEN_HARD_NEW_LINE,
    TOKEN_SECOND_PARAGRAPH_END,
    TOKEN_LINE_BREAK,
    TOKEN_SOFT_NEW_LINE,
    TOKEN_SOFT_PAGE_BREAK,
    TOKEN_HARD_PAGE_BREAK,
    TOKEN_SECOND_HARD_PAGE_BREAK,
    TOKEN_SECTION_BREAK,
    TOKEN_COLUMN_BREAK_NEXT_CELL,
    TOKEN_SECOND_COLUMN_BREAK_NEXT_CELL,
    TOKEN_ROW_END,
    TOKEN_ROW_START_WITH_CELL_COUNT,
    TOKEN_COLUMNS_OFF,
    TOKEN_TAB,
    TOKEN_DECIMAL_TAB,
    TOKEN_RIGHT_TAB,
    TOKEN_FLUSH_RIGHT,
    TOKEN_CENTRE,
    TOKEN_HYPHEN_AT_LINE_END,
    TOKEN_SOFT_HYPHEN_AT_LINE_END,
    TOKEN_INDENT_TO_TAB_STOP,
};

// Records that end the text measured for centring or flush right.
inline constexpr TokenCode sectionEndTokens[11] = {
    TOKEN_HARD_NEW_LINE,
    TOKEN_SECOND_PARAGRAPH_END,
    TOKEN_SOFT_NEW_LINE,
    TOKEN_SOFT_HYPHEN_AT_LINE_END,
    TOKEN_HYPHEN_AT_LINE_END,
    TOKEN_COLUMN_BREAK_NEXT_CELL,
    TOKEN_HARD_PAGE_BREAK,
    TOKEN_SECOND_HARD_PAGE_BREAK,
    TOKEN_SECTION_BREAK,
    TOKEN_COLUMNS_OFF,
    TOKEN_HEADER_FOOTER_END,
};

// Records that count as one character when filling to a tab stop.
inline constexpr TokenCode fieldCharTokens[5] = {
    TOKEN_EXTENDED_CHARACTER,
    TOKEN_PC_CHARACTERS,
    TOKEN_MACINTOSH_CHARACTERS,
    TOKEN_CONTROL_CHARACTER,
    TOKEN_UNREPRESENTABLE_CHARACTER,
};

// The tab-stop records that travel as one run.
inline constexpr TokenCode tabRunTokens[4] = {
    TOKEN_TAB_MAP,
    TOKEN_EXTENDED_TAB_MAP,
    TOKEN_TAB_KINDS,
    TOKEN_TAB_STOP_LIST,
};

// The character record and its fallback.
inline constexpr TokenCode fallbackTokens[2] = {
    TOKEN_EXTENDED_CHARACTER,
    TOKEN_FALLBACK_CHARACTER,
};

// The records a line measurement looks at.
inline constexpr TokenCode measuredTokens[23] = {
    TOKEN_HARD_PAGE_BREAK,
    TOKEN_SECOND_HARD_PAGE_BREAK,
    TOKEN_SECTION_BREAK,
    TOKEN_COLUMN_DEFINITION,
    TOKEN_COLUMNS_ON,
    TOKEN_COLUMNS_OFF,
    TOKEN_ROW_START_WITH_CELL_COUNT,
    TOKEN_ROW_END,
    TOKEN_TEXT_FRAME_START,
    TOKEN_HARD_NEW_LINE,
    TOKEN_SECOND_PARAGRAPH_END,
    TOKEN_LINE_BREAK,
    TOKEN_SOFT_NEW_LINE,
    TOKEN_INDENT_TO_TAB_STOP,
    TOKEN_INDENT_BOTH_SIDES,
    TOKEN_PARAGRAPH_INDENTS,
    TOKEN_MARGIN_RELEASE,
    TOKEN_RIGHT_INDENT,
    TOKEN_INDENT_RESET,
    TOKEN_LEADING_BLANK_FLAG,
    TOKEN_HEADER_START,
    TOKEN_FOOTER_START,
    TOKEN_HEADER_FOOTER_END,
};

// The section and page-geometry records of the page pre-scan.
inline constexpr TokenCode prescanTokens[16] = {
    TOKEN_NOTE_START,
    TOKEN_SECOND_NOTE_START,
    TOKEN_HEADER_START,
    TOKEN_FOOTER_START,
    TOKEN_TEXT_FRAME_START,
    TOKEN_STYLE_DEFINITION,
    TOKEN_NOTE_END,
    TOKEN_SECOND_NOTE_END,
    TOKEN_HEADER_FOOTER_END,
    TOKEN_TEXT_FRAME_END,
    TOKEN_END_OF_STYLE_DEFINITION,
    TOKEN_PAGE_LENGTH,
    TOKEN_MARGINS,
    TOKEN_BOTTOM_MARGIN,
    TOKEN_TOP_MARGIN,
    TOKEN_PAGE_WIDTH,
};

// The records a style definition may carry (isStyleToken).
inline constexpr TokenCode styleTokens[34] = {
    TOKEN_BOLD_ON,
    TOKEN_BOLD_OFF,
    TOKEN_ITALIC_ON,
    TOKEN_ITALIC_OFF,
    TOKEN_UNDERLINE_ON,
    TOKEN_UNDERLINE_OFF,
    TOKEN_OUTLINE_ON,
    TOKEN_OUTLINE_OFF,
    TOKEN_SHADOW_ON,
    TOKEN_SHADOW_OFF,
    TOKEN_DOUBLE_UNDERLINE_ON,
    TOKEN_DOUBLE_UNDERLINE_OFF,
    TOKEN_STRIKE_OUT_ON,
    TOKEN_STRIKE_OUT_OFF,
    TOKEN_SUPERSCRIPT_ON,
    TOKEN_SUPERSCRIPT_OFF,
    TOKEN_SUBSCRIPT_ON,
    TOKEN_SUBSCRIPT_OFF,
    TOKEN_COLOUR,
    TOKEN_DEFAULT_COLOUR,
    TOKEN_FONT,
    TOKEN_PARAGRAPH_CENTRED,
    TOKEN_PARAGRAPH_RIGHT_ALIGNED,
    TOKEN_JUSTIFICATION_ON,
    TOKEN_JUSTIFICATION_OFF,
    TOKEN_TAB_MAP,
    TOKEN_EXTENDED_TAB_MAP,
    TOKEN_TAB_KINDS,
    TOKEN_LINE_SPACING,
    TOKEN_LINE_HEIGHT_IN_TWIPS,
    TOKEN_PARAGRAPH_INDENTS,
    TOKEN_MARGINS,
    TOKEN_SPACE_BEFORE,
    TOKEN_SPACE_AFTER,
};

// Lower case on, off, upper case on, off (applyCaseToken).
inline constexpr TokenCode caseTokens[4] = {
    TOKEN_LOWER_CASE_ON,
    TOKEN_LOWER_CASE_OFF,
    TOKEN_UPPER_CASE_ON,
    TOKEN_UPPER_CASE_OFF,
};

// A named list, as the vocabulary dump prints them.
struct TokenList {
    const char* name;
    const TokenCode* codes;
    size_t count;
};
extern const TokenList tokenLists[];
extern const size_t tokenListCount;
