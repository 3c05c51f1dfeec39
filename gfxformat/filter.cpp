// The graphics filters' converter entry and their table.
#include "kernel/conversion_local.h"
#include "gfxformat/filter.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "gfxformat/gfxio.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"

// Runs one graphics filter from start to finish: a table row, found by its deliverable name, holds
// what differs between filters, and runGraphicsFilter acts on it around the converter function it
// is handed. Arguments are parsed first, because the variant, the file names and the progress
// total come from the options they fill. Readers turn the foreign file into the intermediate,
// writers the intermediate into the foreign file. Settings that do not travel in the converter's
// call, such as its text, flag and picture request, are left in this shared state.
CONVERSION_LOCAL GraphicsFilterState graphicsFilter;

namespace {

using V = VariantHandling;
using A = ConverterArgument;
using P = PictureRecordUse;
constexpr uint16_t R = PROGRESS_READER;
constexpr uint16_t W = PROGRESS_WRITER;

}  // namespace

// deliverable, format name, reader, no file, variant, converter text, progress
// type, x2, 3/2 total, picture record, opens output, argument, delete.
const GraphicsFilterRow graphicsFilterTable[GRAPHICS_FILTER_ROWS] = {
    {"png-writer", "Portable Network Graphics (PNG)", false, false, V::None, nullptr, R, false, false, P::None, true, A::None, false},
    {"iges-writer", "IGES", false, true, V::None, nullptr, R, false, false, P::None, false, A::ForeignName, false},
    {"dxf-writer", "DXF", false, true, V::None, nullptr, R, false, false, P::None, true, A::None, false},
    {"drw-writer", "Micrografx", false, false, V::ConverterText, ".DRW", R, false, false, P::None, true, A::None, true},
    {"pict-writer", "Macintosh PICT", false, false, V::ConverterText, "PICT", R, false, false, P::None, true, A::PictFlag, true},
    {"hpgl-writer", "HPGL", false, false, V::None, nullptr, R, false, false, P::None, true, A::FirstCharacter, true},
    {"wizidraw-writer", "WiziDraw Graphics format (DRW)", false, false, V::FlagWhenOne, nullptr, W, false, false, P::None, true, A::None, true},
    {"rgip-writer", "UNIPLEX RGIP GRAPHICS CONVERTER", false, false, V::None, nullptr, R, false, false, P::None, true, A::None, true},
    {"lotuspic-writer", "Lotus 123 graphic files (PIC)", false, false, V::None, nullptr, R, false, false, P::None, true, A::None, true},
    {"cdr-preview-reader", "CorelDraw Thumbnail preview", true, false, V::None, nullptr, R, false, false, P::None, true, A::None, false},
    {"png-reader", "Portable Network Graphics (PNG)", true, false, V::None, nullptr, R, false, false, P::Keep, true, A::None, false},
    {"xpm-reader", "XWindows bitmap conversion (XPM)", true, true, V::None, nullptr, R, false, false, P::Keep, true, A::None, false},
    {"wizidraw-reader", "WiziDraw Graphics format (DRW)", true, true, V::None, nullptr, R, false, false, P::Answer, true, A::None, false},
    {"hpgl-reader", "HP Graphics Language (HPGL)", true, true, V::None, nullptr, R, true, false, P::Answer, true, A::None, false},
    {"clipboard-reader", "Windows Clipboard", true, false, V::None, nullptr, R, false, false, P::Keep, false, A::None, false},
    {"lotuspic-reader", "Lotus 123 graphic files (PIC)", true, true, V::None, nullptr, R, true, false, P::Answer, true, A::None, false},
    {"icon-reader", "Windows Icon Resource", true, false, V::CutToTwoAsNumber, nullptr, R, false, true, P::Keep, true, A::VariantNumber, false},
    {"paint-reader", "Windows BMP", true, false, V::None, nullptr, R, false, false, P::Keep, true, A::None, false},
};

// The match is exact, case included; a null or unknown name gives null. The answer points into the
// constant table, so it stays valid and must not be freed.
const GraphicsFilterRow* findGraphicsFilterRow(const char* deliverable) {
    if (deliverable == nullptr) return nullptr;
    for (const GraphicsFilterRow& row : graphicsFilterTable)
        if (std::strcmp(row.deliverable, deliverable) == 0) return &row;
    return nullptr;
}

void resetGraphicsFilterState() { graphicsFilter = GraphicsFilterState{}; }

namespace {

// The variant handling of the row; the converter's argument by its kind.
GraphicsConverterCall handleVariant(const GraphicsFilterRow& row) {
    // A reference, so cutting the text below changes the option itself and not a copy.
    std::string& v = kernelState.options.variantText;
    GraphicsConverterCall call;
    switch (row.variant) {
    case V::None:
        break;
    case V::ConverterText:
        graphicsFilter.converterText = row.converterText;
        break;
    case V::FlagWhenOne:
        graphicsFilter.converterFlag = (!v.empty() && v[0] == '1') ? 1 : 0;
        break;
    case V::CutToTwoAsNumber:
        // Happens before the argument is worked out, so a variant of "1234" reaches the converter
        // as the number 12.
        if (v.size() > 2) v.resize(2);
        break;
    }
    switch (row.argument) {
    case A::None:
        break;
    case A::ForeignName:
        // Points into the option string, so that string must not change while the converter uses
        // the name.
        call.foreignName = kernelState.options.foreignFile.c_str();
        break;
    case A::PictFlag:
        call.argument = (!v.empty() && (v[0] == '1' || v[0] == '3')) ? 1 : 0;
        break;
    case A::FirstCharacter:
        // The cast keeps characters above 127 positive; an empty variant gives 0.
        call.argument = v.empty() ? 0 : static_cast<unsigned char>(v[0]);
        break;
    case A::VariantNumber:
        // A variant that is empty or does not start with a number gives 0.
        call.argument = std::atoi(v.c_str());
        break;
    }
    return call;
}

uint32_t progressTotal(const GraphicsFilterRow& row) {
    const KernelOptions& o = kernelState.options;
    uint64_t size = getFileSize(row.reader ? o.foreignFile.c_str() : o.intermediateName.c_str());
    // Done in 64 bits: a file of 3000000000 bytes gives 4500000000, which the next line caps at
    // the largest 32-bit value.
    if (row.threeHalvesTotal) size = size * 3 / 2;
    return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

void doubleProgressUnits() {
    // Doubled in 32 bits and then capped, so that the result fits the 16-bit field: 40000 would
    // become 80000 and is stored as 65500.
    uint32_t units = 2u * progressDisplay.unitsPerPercent;
    progressDisplay.unitsPerPercent = static_cast<uint16_t>(units > 65500 ? 65500 : units);
}

}  // namespace

int runGraphicsFilter(int argc, char** argv, const GraphicsFilterRow& row, GraphicsConverter converter) {
    // Only the address is kept, so the row must outlive the run, as the rows of the table do.
    graphicsFilter.row = &row;
    parseArguments(argc, argv);
    if (row.noFile && argc < 2) graphicsFatalExit(0);
    // Without a first argument the foreign file is the empty name: no answer,
    // and its open fails.
    if (answerModuleQuery(argc > 1 && argv[1] ? argv[1] : "", row.formatName)) graphicsFatalExit(0);

    // Needs the parsed options, and fills the shared converter text or flag before the converter
    // runs.
    GraphicsConverterCall call = handleVariant(row);
    startProgress(progressTotal(row), row.progressType);

    if (row.pictureRecord != P::None && !kernelState.options.pictureRecord.isNull()) {
        int request = markPictureRecord();
        // Some readers have nothing more to do once a request is answered and end here with code
        // 0, before any file is opened. The others keep the request in the shared state and go on.
        if (row.pictureRecord == P::Answer && request > 0) graphicsFatalExit(0);
        if (row.pictureRecord == P::Keep) graphicsFilter.pictureRequest = request;
    }

    const KernelOptions& o = kernelState.options;
    const std::string& input = row.reader ? o.foreignFile : o.intermediateName;
    const std::string& output = row.reader ? o.intermediateName : o.foreignFile;
    openGraphicsInput(input.c_str());
    // Rows without this flag reach the converter with no output opened here.
    if (row.opensOutput) openGraphicsOutput(output.c_str());

    if (row.doubleUnits) doubleProgressUnits();

    int result = converter(call);
    // The converter's code is passed on as the exit code. A failed run ends here, so the
    // intermediate file is not deleted.
    if (result != 0) graphicsFatalExit(result);

    closeGraphicsFiles();
    // Comes after the files are closed, because an open file cannot be deleted on every platform.
    // For a reader the intermediate is the result, so it is kept whatever the row says.
    if (!row.reader && row.deleteIntermediate) deleteFile(o.intermediateName.c_str());
    finishProgress();
    return 0;
}
