// The IGES writer: an intermediate file into an IGES file in the fixed ASCII
// form (80-column records: Start, Global, Directory, Parameter, Terminate).
// The Directory entries go to the output as each entity is finished; the
// Parameter records go to a temporary file beside the intermediate, which is
// appended to the output with the Terminate record at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "filters/cad/entitytext.h"
#include "gfxformat/filter.h"

namespace iges {

constexpr size_t SETTING_TEXT_AREA = 80;  // a Global setting's text and its NUL
constexpr int32_t SECTION_RECORDS_MAX = 9999999;  // seven sequence digits
constexpr size_t BUFFERED_FILE_AREA = 1024;
constexpr size_t PARAMETER_SPOOL_SIZE = 4096;
constexpr int PARAMETER_COLUMNS = 64;
constexpr int SETTING_COLUMNS = 72;  // Start and Global records
constexpr int RECORD_BYTES = 82;     // 80 columns, CR, LF

// One entity written at a nesting level.
struct SubordinateNode {
    int16_t entityNumber = -1;  // -1 once taken
    int32_t directoryNumber = -1;
    SubordinateNode* next = nullptr;
};

// The writer's state of one nesting level.
struct WriterContext {
    cadtext::WriterContext text;  // delimiter, spools and entity table of the 3D text
    char maximumCoordinateText[SETTING_TEXT_AREA] = {};
    char resolutionText[SETTING_TEXT_AREA] = {};
    char modelScaleText[SETTING_TEXT_AREA] = {};
    char weightGradationsText[SETTING_TEXT_AREA] = {};
    char maximumLineWidthText[SETTING_TEXT_AREA] = {};
    double maximumLineWidth = 1.0;
    int32_t weightGradations = 0;
    int16_t drawingMode = 0;
    int16_t annotationCount = 0;
    int viewListSpool = -1;
    int16_t subfigureDepth = 999;
    int16_t subordinateSwitch = 0;
    int32_t transformationPointer = 0;
    int32_t viewPointer = 0;
    int32_t viewCount = 0;
    SubordinateNode* subordinateHead = nullptr;
    SubordinateNode* subordinateTail = nullptr;
    double currentX = 0.0, currentY = 0.0;
    double textAngle = 0.0;  // radians
    uint32_t penColour = 0;  // 0xRRGGBB
    double penWidth = 0.0;
    int32_t penStyle = 1;
    uint32_t brushColour = 0;
    int32_t brushStyle = 0;
    // The unit of the Global section (flag and name).
    int16_t unitFlag = 1;
    char unitName[SETTING_TEXT_AREA] = {};
    // The Color Definition that colours the next entity of colour -1 (0: none).
    int32_t colourPointer = 0;
};

// A file written through a 1024-byte buffer.
struct BufferedFileNode {
    int handle = -1;
    uint8_t buffer[BUFFERED_FILE_AREA] = {};
    uint16_t held = 0;
    BufferedFileNode* next = nullptr;
};

// The state of one run.
struct IgesWriterState {
    // The number of the next record of each section.
    uint32_t startCount = 1, globalCount = 1, directoryCount = 1, parameterCount = 1;
    int outputHandle = -1;
    int temporaryHandle = -1;
    std::string outputName;
    std::string temporaryName;
    int16_t entityUseFlag = 0;
    bool globalWritten = false;  // the Global section comes once, before any entry
    BufferedFileNode* files = nullptr;
    WriterContext* top = nullptr;
    bool running = false;  // a run that ends before its last step deletes its files
    bool exitStepAdded = false;
};
extern IgesWriterState igesWriter;
void resetIgesWriterState();

// The 24-bit colours of IGES colour numbers 1 to 8.
extern const uint32_t IgesColourTable[8];
// IGES line font pattern of pen styles 0 to 5.
extern const int16_t IgesLineFontTable[6];

// ---- file sections --------------------------------------------------------------
int runIgesWriter(const GraphicsConverterCall& call);
int startIgesWriter(int argc, char** argv);
void initWriterContext(WriterContext& context);
// Creates the output and the Parameter file beside the intermediate; from here
// on every end of the run but its last step deletes both.
void openIgesFiles(const char* outputName);

// Creates or truncates the file and gives it a buffer: the handle. The run
// ends with 1 when the file cannot be made, with 8 without memory for the node.
int openBufferedFile(const char* name);
// Gives a file already open a buffer; without memory for the node the file
// is closed and deleted and the run ends with 8.
int attachBufferedFile(int handle, const char* name);
int32_t writeBufferedFile(int handle, const void* bytes, uint32_t count);
void flushBufferedFile(int handle);
void closeBufferedFile(int handle);

void writeStartSection(WriterContext& context);
void writeGlobalSection(WriterContext& context);
// The entity's parameter spool, made (4096 bytes) when absent; 8 without memory.
int parameterSpoolOf(WriterContext& context);
void writeEntityEntry(cadtext::EntityHeader& header, WriterContext& context);
int writeParameterLines(const cadtext::EntityHeader& header, WriterContext& context);
void writeTerminateLine(WriterContext& context);
void appendParameterFile(WriterContext& context);

// Cuts a text into records of `columns` columns so that a record ends only
// after a delimiter (',' or ';'); only a Hollerith string, or a token longer
// than a record, runs to the record's last column and on into the next.
// `emit` receives each record's columns (the rest of the record is its own).
struct RecordCutter {
    int columns = 0;
    void (*emit)(const char* columns, int count, void* data) = nullptr;
    void* data = nullptr;
    char record[RECORD_BYTES] = {};
    int fill = 0;
    char pending[RECORD_BYTES] = {};
    int pendingCount = 0;
    bool flowing = false;         // the token in hand is longer than a record
    bool countDigits = true;      // the token so far is digits only
    uint64_t stringLeft = 0;      // characters of a Hollerith string still to come
    bool inString = false;
};
void startRecordCutter(RecordCutter& cutter, int columns, void (*emit)(const char*, int, void*), void* data);
void cutRecordByte(RecordCutter& cutter, int c);
void finishRecordCutter(RecordCutter& cutter);

// ---- the 2D front end ----------------------------------------------------------------
int runIgesRecordCallbacks(WriterContext& context);
uint16_t takeIgesFrame(void* context);
uint16_t takeIgesPen(void* context);
uint16_t takeIgesBrush(void* context);
uint16_t takeIgesMoveTo(void* context);
uint16_t writeIgesLine(void* context);
uint16_t writeIgesRectangle(void* context);
uint16_t writeIgesPolyline(void* context);
uint16_t writeIgesArc(void* context);
uint16_t takeIgesTextAngle(void* context);
uint16_t writeIgesText(void* context);
uint16_t skipIgesPathMark(void* context);
void fillHeaderFromPen(cadtext::EntityHeader& header, const WriterContext& context);

// ---- the 3D front end ------------------------------------------------------------------
constexpr int NESTING_MAX = 200;  // deeper owners are skipped with their members
int runIgesEntityDispatcher(WriterContext& context);
int writeEntityVerbatim(cadtext::WriterContext& context);
int takePlaceholderEntity(cadtext::WriterContext& context);
int writeTransformedEntity(cadtext::WriterContext& context);
int writeColouredEntity(cadtext::WriterContext& context);
int writeTabulatedCylinder(cadtext::WriterContext& context);
int writeIgesPlane(cadtext::WriterContext& context);
int writeCompositeCurve(cadtext::WriterContext& context);
int writeDimension(cadtext::WriterContext& context);
int writeSubfigureInstance(cadtext::WriterContext& context);
int writeIgesView(cadtext::WriterContext& context);
int writeIgesDrawing(cadtext::WriterContext& context);
int takeGlobalSettings(cadtext::WriterContext& context);
int writeAnnotationGroup(cadtext::WriterContext& context);
int writeGeometryGroup(cadtext::WriterContext& context);
// The Directory number of the first node of that entity number (-1: of the
// first node not yet taken), which is then taken; none: 0 in mode 1, else -1.
int32_t takeSubordinate(int16_t entityNumber, int mode, WriterContext& context);
int32_t countSubordinates(int16_t entityNumber, const WriterContext& context);

}  // namespace iges
