// The converter entry of a DOS graphics filter: options, the module query,
// progress, the picture record, the two files, the converter and the end of
// the run, as one row of the filters' table says.
#pragma once

#include "kernel/conversion_local.h"

#include <cstddef>
#include <cstdint>

// What the entry makes of the variant text (/V) before the converter runs.
enum class VariantHandling : uint8_t {
    None,
    ConverterText,     // the row's converter text is set
    FlagWhenOne,       // the converter flag is 1 when the text begins with '1'
    CutToTwoAsNumber,  // the text is cut after its second character; its decimal value is the argument
};

// What the converter is called with, besides the entry's state.
enum class ConverterArgument : uint8_t {
    None,
    ForeignName,     // the foreign file's name
    PictFlag,        // 1 when the variant text begins with '1' or '3', else 0
    FirstCharacter,  // the variant text's first character (0 when it is empty)
    VariantNumber,   // the value CutToTwoAsNumber made
};

enum class PictureRecordUse : uint8_t {
    None,
    Keep,    // the request word is kept for the converter
    Answer,  // a non-zero request word ends the run with 0 (facts only)
};

struct GraphicsFilterRow {
    const char* deliverable;  // the program's name
    const char* formatName;   // answered to "?"
    bool reader;              // reads the foreign file, writes the intermediate
    bool noFile;              // without a foreign file the run ends with 0
    VariantHandling variant;
    const char* converterText;
    uint16_t progressType;
    bool doubleUnits;       // the converter reads its input twice
    bool threeHalvesTotal;  // the progress total is 3/2 of the input's size
    PictureRecordUse pictureRecord;
    bool opensOutput;  // false: the converter writes through its own routes
    ConverterArgument argument;
    bool deleteIntermediate;  // a writer removes its input on success
};

constexpr size_t GRAPHICS_FILTER_ROWS = 18;
extern const GraphicsFilterRow graphicsFilterTable[GRAPHICS_FILTER_ROWS];
// The row of a deliverable; null when there is none.
const GraphicsFilterRow* findGraphicsFilterRow(const char* deliverable);

struct GraphicsConverterCall {
    int argument = 0;                   // by the row's ConverterArgument
    const char* foreignName = nullptr;  // ConverterArgument::ForeignName
};
using GraphicsConverter = int (*)(const GraphicsConverterCall& call);

// What the entry leaves for the converter.
struct GraphicsFilterState {
    const GraphicsFilterRow* row = nullptr;
    const char* converterText = nullptr;
    int converterFlag = 0;
    int pictureRequest = -1;  // the /GI= request word; -1 when no record
};

extern CONVERSION_LOCAL GraphicsFilterState graphicsFilter;
void resetGraphicsFilterState();

// 0 when the conversion succeeded; every failure ends the program inside.
int runGraphicsFilter(int argc, char** argv, const GraphicsFilterRow& row, GraphicsConverter converter);
