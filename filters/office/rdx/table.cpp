// The token dispatch table: 134 slots scanned in order, and one empty slot
// behind them that the scan never reaches. Slots whose handler is
// skipRecordHandler drop their record whole.
#include "docstream/records.h"
#include "docstream/vocabulary.h"
#include "filters/office/rdx/rdx.h"

namespace rdx {

int skipRecordHandler(TokenCode, uint16_t) { return skipRestOfRecord(); }

namespace {

constexpr TokenDispatchEntry SLOTS[RDX_TABLE_SLOTS + 1] = {
    // 0-5: special characters
    {TOKEN_HARD_SPACE, specialCharacterHandler, 0},
    {TOKEN_NO_BREAK_SPACE, specialCharacterHandler, 0},
    {TOKEN_HYPHEN, specialCharacterHandler, 0},
    {TOKEN_SOFT_HYPHEN, specialCharacterHandler, 0},
    {TOKEN_PAGE_NUMBER_FIELD, specialCharacterHandler, 0},
    {TOKEN_DATE_TIME_FIELD, specialCharacterHandler, 0},
    // 6-8: characters from a hex field, a character with its code page
    {TOKEN_PC_CHARACTERS, hexCharactersHandler, 0},
    {TOKEN_EXTENDED_CHARACTER, codePageCharacterHandler, 0},
    {TOKEN_FALLBACK_CHARACTER, hexCharacterHandler, 0},
    // 9-13: tabs and tab-stop lists (13 skips for good)
    {TOKEN_TAB, tabHandler, 0},
    {TOKEN_DECIMAL_TAB, tabHandler, 0},
    {TOKEN_EXTENDED_TAB_MAP, tabStopHandler, 0},
    {TOKEN_TAB_MAP, tabStopHandler, 0},
    {TOKEN_TAB_STOP_LIST, skipRecordHandler, 0},
    // 14-42: character attributes and the font (43-47 skip for good)
    {TOKEN_BOLD_ON, characterAttributeHandler, 0},
    {TOKEN_BOLD_OFF, characterAttributeHandler, 0},
    {TOKEN_UNDERLINE_ON, characterAttributeHandler, 0},
    {TOKEN_UNDERLINE_OFF, characterAttributeHandler, 0},
    {TOKEN_DOUBLE_UNDERLINE_ON, characterAttributeHandler, 0},
    {TOKEN_DOUBLE_UNDERLINE_OFF, characterAttributeHandler, 0},
    {TOKEN_UNDERLINE_MODE, underlineStyleHandler, 0},
    {TOKEN_ITALIC_ON, characterAttributeHandler, 0},
    {TOKEN_ITALIC_OFF, characterAttributeHandler, 0},
    {TOKEN_STRIKE_OUT_ON, skipRecordHandler, 0},
    {TOKEN_STRIKE_OUT_OFF, skipRecordHandler, 0},
    {TOKEN_OUTLINE_ON, skipRecordHandler, 0},
    {TOKEN_OUTLINE_OFF, skipRecordHandler, 0},
    {TOKEN_AUTOMATIC_HYPHENATION_ON, characterAttributeHandler, 0},
    {TOKEN_AUTOMATIC_HYPHENATION_OFF, characterAttributeHandler, 0},
    {TOKEN_REPEAT_MARK_BEGIN, repeatBeginHandler, 0},
    {TOKEN_REPEAT_MARK_END, repeatEndHandler, 0},
    {TOKEN_SHADOW_ON, skipRecordHandler, 0},
    {TOKEN_SHADOW_OFF, skipRecordHandler, 0},
    {TOKEN_SUPERSCRIPT_ON, characterAttributeHandler, 0},
    {TOKEN_SUPERSCRIPT_OFF, characterAttributeHandler, 0},
    {TOKEN_SUBSCRIPT_ON, characterAttributeHandler, 0},
    {TOKEN_SUBSCRIPT_OFF, characterAttributeHandler, 0},
    {TOKEN_ALL_CAPITALS_ON, skipRecordHandler, 0},
    {TOKEN_ALL_CAPITALS_OFF, skipRecordHandler, 0},
    {TOKEN_COLOUR, colourHandler, 0},
    {TOKEN_DEFAULT_COLOUR, defaultColourHandler, 0},
    {TOKEN_LANGUAGE, languageHandler, 0},
    {TOKEN_FONT, fontHandler, 0},
    {TOKEN_SMALL_CAPITALS_ON, skipRecordHandler, 0},
    {TOKEN_SMALL_CAPITALS_OFF, skipRecordHandler, 0},
    {TOKEN_SECOND_UNDERLINE_PAIR_ON, skipRecordHandler, 0},
    {TOKEN_SECOND_UNDERLINE_PAIR_OFF, skipRecordHandler, 0},
    {TOKEN_ALL_ATTRIBUTES_OFF, skipRecordHandler, 0},
    // 48-64: paragraph settings (57 and 58 also start and end tables)
    {TOKEN_FLUSH_RIGHT, alignmentHandler, 0},
    {TOKEN_END_OF_FLUSH_RIGHT, alignmentHandler, 0},
    {TOKEN_CENTRE, alignmentHandler, 0},
    {TOKEN_END_OF_CENTRE, alignmentHandler, 0},
    {TOKEN_KEEP_TOGETHER_ON, keepHandler, 0},
    {TOKEN_KEEP_TOGETHER_OFF, keepHandler, 0},
    {TOKEN_LINE_SPACING, lineSpacingHandler, 0},
    {TOKEN_LINE_HEIGHT_IN_TWIPS, lineSpacingHandler, 0},
    {TOKEN_JUSTIFICATION_ON, skipRecordHandler, 0},
    {TOKEN_COLUMNS_ON, columnsHandler, 0},
    {TOKEN_COLUMNS_OFF, columnsHandler, 0},
    {TOKEN_JUSTIFICATION_OFF, skipRecordHandler, 0},
    {TOKEN_SPACE_BEFORE, spaceHandler, 0},
    {TOKEN_SPACE_AFTER, spaceHandler, 0},
    {TOKEN_PARAGRAPH_CENTRED, skipRecordHandler, 0},
    {TOKEN_PARAGRAPH_RIGHT_ALIGNED, skipRecordHandler, 0},
    {TOKEN_LINE_DENSITY, skipRecordHandler, 0},
    // 65-71: margins and indents
    {TOKEN_MARGINS, marginsHandler, 0},
    {TOKEN_RIGHT_INDENT, indentHandler, 0},
    {TOKEN_INDENT_TO_TAB_STOP, indentHandler, 0},
    {TOKEN_INDENT_BOTH_SIDES, indentHandler, 0},
    {TOKEN_INDENT_RESET, skipRecordHandler, 0},
    {TOKEN_PARAGRAPH_INDENTS, indentHandler, 0},
    {TOKEN_MARGIN_RELEASE, indentHandler, 0},
    // 72: column boundaries
    {TOKEN_COLUMN_DEFINITION, columnDefinitionHandler, 0},
    // 73-81: page settings
    {TOKEN_PAGE_LENGTH, pageSizeHandler, 0},
    {TOKEN_TOP_MARGIN, pageSizeHandler, 0},
    {TOKEN_BOTTOM_MARGIN, pageSizeHandler, 0},
    {TOKEN_ORIENTATION, skipRecordHandler, 0},
    {TOKEN_PAGE_OFFSET, skipRecordHandler, 0},
    {TOKEN_SECOND_LEFT_EDGE_RECORD, skipRecordHandler, 0},
    {TOKEN_HEADER_MARGIN, skipRecordHandler, 0},
    {TOKEN_FOOTER_MARGIN, skipRecordHandler, 0},
    {TOKEN_PAGE_WIDTH, pageSizeHandler, 0},
    // 82-85: line numbering
    {TOKEN_PAGE_NUMBERING, skipRecordHandler, 0},
    {TOKEN_LINE_NUMBERING, lineNumberingHandler, 0},
    {TOKEN_WIDOW_CONTROL_WITH_LINE_COUNT, skipRecordHandler, 0},
    {TOKEN_SECOND_WIDOW_CONTROL_RECORD, skipRecordHandler, 0},
    // 86-97: breaks and line ends
    {TOKEN_SOFT_NEW_LINE, softSpaceHandler, 0},
    {TOKEN_HARD_NEW_LINE, breakHandler, 0},
    {TOKEN_COLUMN_BREAK_NEXT_CELL, breakHandler, 0},
    {TOKEN_HYPHEN_AT_LINE_END, breakHandler, 0},
    {TOKEN_SOFT_HYPHEN_AT_LINE_END, breakHandler, 0},
    {TOKEN_SOFT_HYPHEN_AT_PAGE_END, breakHandler, 0},
    {TOKEN_LINE_BREAK, breakHandler, 0},
    {TOKEN_SECTION_BREAK, breakHandler, 0},
    {TOKEN_SECOND_COLUMN_BREAK_NEXT_CELL, breakHandler, 0},
    {TOKEN_HARD_PAGE_BREAK, breakHandler, 0},
    {TOKEN_SECOND_HARD_PAGE_BREAK, breakHandler, 0},
    {TOKEN_SOFT_PAGE_BREAK, breakHandler, 0},
    // 98-103: notes
    {TOKEN_NOTE_START, noteStartHandler, 0},
    {TOKEN_SECOND_NOTE_START, noteStartHandler, 0},
    {TOKEN_NOTE_END, noteEndHandler, 0},
    {TOKEN_SECOND_NOTE_END, noteEndHandler, 0},
    {TOKEN_NOTE_NUMBER_MARK_OFF, noteWordHandler, 0},
    {TOKEN_NOTE_NUMBER_MARK_ON, skipRecordHandler, 0},
    // 104-111: skip for good
    {TOKEN_NOTE_AUXILIARY_RECORD_3, skipRecordHandler, 0},
    {TOKEN_NOTE_AUXILIARY_RECORD_4, skipRecordHandler, 0},
    {TOKEN_INDEX_OR_CONTENTS_MARK, skipRecordHandler, 0},
    {TOKEN_END_OF_MARKED_TEXT, skipRecordHandler, 0},
    {TOKEN_NUMBERING_LEVEL_DEFINITIONS, skipRecordHandler, 0},
    {TOKEN_NUMBERING_LEVEL_MARK, skipRecordHandler, 0},
    {TOKEN_NUMBERING_LEVEL_END, skipRecordHandler, 0},
    {TOKEN_REMARK, skipRecordHandler, 0},
    // 112-114: headers and footers
    {TOKEN_HEADER_START, headerStartHandler, 0},
    {TOKEN_FOOTER_START, headerStartHandler, 0},
    {TOKEN_HEADER_FOOTER_END, headerEndHandler, 0},
    // 115-117: text and picture frames
    {TOKEN_TEXT_FRAME_START, textFrameStartHandler, 0},
    {TOKEN_TEXT_FRAME_END, textFrameEndHandler, 0},
    {TOKEN_PICTURE_FRAME, pictureFrameHandler, 0},
    // 118: the picture
    {TOKEN_PICTURE, pictureHandler, 0},
    // 119-120: tables
    {TOKEN_ROW_END, rowEndHandler, 0},
    {TOKEN_ROW_START_WITH_CELL_COUNT, rowStartHandler, 0},
    // 121-133: skip for good
    {TOKEN_HYPHEN_AT_PAGE_END, skipRecordHandler, 0},
    {TOKEN_CONTROL_CHARACTER, skipRecordHandler, 0},
    {TOKEN_MACINTOSH_CHARACTERS, skipRecordHandler, 0},
    {TOKEN_UNREPRESENTABLE_CHARACTER, skipRecordHandler, 0},
    {TOKEN_STYLE_DEFINITION, skipRecordHandler, 0},
    {TOKEN_END_OF_STYLE_DEFINITION, skipRecordHandler, 0},
    {TOKEN_STYLE_USE, skipRecordHandler, 0},
    {TOKEN_END_OF_STYLE_USE, skipRecordHandler, 0},
    {TOKEN_STYLE_OFF, skipRecordHandler, 0},
    {TOKEN_DOCUMENT_IDENTIFICATION, skipRecordHandler, 0},
    {TOKEN_DOCUMENT_FLAG, skipRecordHandler, 0},
    {TOKEN_DOCUMENT_SUMMARY, skipRecordHandler, 0},
    {TOKEN_CELL_PROPERTIES, skipRecordHandler, 0},
    {0, nullptr, 0},
};

}  // namespace

const TokenDispatchTable rdxDispatchTable = {SLOTS, RDX_TABLE_SLOTS};

}  // namespace rdx
