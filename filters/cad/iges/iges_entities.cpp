// The IGES reader's entry and the 3D text it writes: the header entity, the
// Global Settings, the first Drawing and the annotation pass in the Annotation
// container, the geometry pass in the Geometry container. Entities are chosen
// by their use flag and subordinate switch; what they point to is written
// around them, each entry at most once on the current path, within a budget.
#include <algorithm>
#include <cstring>

#include "filters/cad/entitytext.h"
#include "filters/cad/iges/igesreader.h"
#include "gfxformat/gfxio.h"
#include "gfxlib/interp.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"

namespace iges {

namespace {

// Holds the place of an entity that the 3D text expects at this spot when nothing was written for
// it, so that what follows keeps its position.
constexpr const char* PLACEHOLDER = "<0,0,0,0,0,0,0,0>";

void putText(const char* text) { putGraphicsBytes(text, static_cast<uint32_t>(std::strlen(text))); }

// The sum is compared before and after a call: equal marks are taken to mean that the call wrote
// nothing, which is how the callers decide on a placeholder.
uint64_t outputMark() { return uint64_t{graphicsFiles.outputPosition} + graphicsFiles.outputFill; }

void putPlaceholder() { putEntityText(PLACEHOLDER, "\n"); }

int32_t typeOf(const DirectoryEntry& entry) { return igesInteger(entry.fields[DE_TYPE]); }

// A Directory number as written: from its first digit or '-' through the
// digits that follow; "0" when it has none.
void putNumberField(const char* field) {
    // "    -37 " gives "-37" and "  12A" gives "12": whatever surrounds the digits is dropped.
    const char* p = field;
    while (*p && !(*p >= '0' && *p <= '9') && *p != '-') ++p;
    const char* e = p;
    if (*e == '-') ++e;
    while (*e >= '0' && *e <= '9') ++e;
    // A lone '-' counts as no number too, so there is a digit after each ',' that announces a
    // number.
    if (e == p || (e == p + 1 && *p == '-')) {
        putText("0");
        return;
    }
    putGraphicsBytes(p, static_cast<uint32_t>(e - p));
}

// Out-of-range values are clamped, not wrapped: 40000 becomes 32767 and keeps its sign.
int16_t shortOf(int32_t v) { return static_cast<int16_t>(v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : v); }

void putShort(int32_t value) {
    char text[cadtext::NUMBER_BUFFER_AREA];
    putEntityText(",", cadtext::formatShort(shortOf(value), text));
}

// The seven attributes after the entity number, each after a ','; a pointer
// (negative) is written as -1.
void putAttributes(const DirectoryEntry& entry) {
    // The order is fixed: form number, subordinate switch, blank status, colour, line font, line
    // weight, hierarchy. Switch and blank status are written as the caller left them in the entry,
    // which for a nested member may differ from the file. A colour of -37 with zeros elsewhere
    // gives ",0,0,0,-1,0,0,0".
    putText(",");
    putNumberField(entry.formNumber);
    // -37 comes out as -1, so the entry number is lost here; writeIgesEntityHeader goes through
    // the same value first, to write entry 37 ahead of the header.
    auto attribute = [](int32_t v) { return v < 0 ? -1 : v; };
    putShort(entry.subordinateSwitch);
    putShort(entry.blankStatus);
    putShort(attribute(igesInteger(entry.colourNumber)));
    putShort(attribute(igesInteger(entry.fields[DE_LINE_FONT])));
    putShort(igesInteger(entry.lineWeight));
    putShort(attribute(entry.hierarchy));
}

// The text after the entity type field (its ',' included); empty when none.
const char* afterType(const char* text) {
    // "110,1.0,2.0" gives ",1.0,2.0", ready to follow a header. The result points into the given
    // text, which must stay allocated while it is used.
    const char* p = std::strchr(text, ',');
    return p ? p : "";
}

// The position of field number n (1 is the entity type).
const char* fieldPosition(const char* text, int n) {
    // Fields are copied and thrown away rather than commas counted, because a Hollerith string may
    // hold commas. If the text has fewer fields, the result is its closing '\0', from which
    // further fields read as empty.
    char scratch[IGES_FIELD_AREA];
    const char* p = text;
    for (int i = 1; i < n && *p; ++i) p = copyParameterField(scratch, sizeof scratch, p, igesReader.context);
    return p;
}

// Walks the fields of a Parameter text that it does not own. The buffer holds one field at a time,
// so a caller that needs a field after the next read has to copy it.
struct FieldCursor {
    const char* position;
    char value[IGES_FIELD_AREA] = {};
    explicit FieldCursor(const char* text, int first) : position(fieldPosition(text, first)) {}
    // False as soon as the text is used up. Loops over a count from the file test this as well, so
    // a count larger than the list ends with the text.
    bool more() const { return *position != '\0'; }
    const char* next() {
        position = copyParameterField(value, sizeof value, position, igesReader.context);
        return value;
    }
    int32_t nextInteger() { return igesInteger(next()); }
};

// ---- pointers -------------------------------------------------------------------------------------

bool onPath(int32_t pointer) {
    // Only the current chain of entries is searched. This stops cycles, but two siblings may both
    // name the same entry and have it written twice; the budget limits that repetition.
    for (int i = 0; i < igesReader.depth; ++i)
        if (igesReader.path[i] == pointer) return true;
    return false;
}

// The entry a pointer names, when it may be written here: a pointer to a whole
// entry, not on the current path, within the nesting limit and the budget. The
// entry then stands on the path until leavePointer.
bool enterPointer(IgesReaderContext& context, int64_t pointer, DirectoryEntry& entry) {
    IgesReaderState& s = igesReader;
    // An entry takes two Directory records and is named by the first, so valid pointers are odd:
    // 1, 3, 5 up to lastEntry.
    if (pointer < 1 || pointer > context.lastEntry || pointer % 2 == 0) return false;
    // Tested before the Directory is read, so a refused pointer costs neither a read nor budget.
    if (s.budgetSpent || s.depth >= IGES_NESTING_MAX || onPath(static_cast<int32_t>(pointer))) return false;
    if (!readDirectoryEntryAt(context, static_cast<int32_t>(pointer), entry)) return false;
    // The budget counts entries entered, not bytes. Once it is exceeded the flag stays set, every
    // later pointer is refused, and runIgesReader reports a warning.
    if (++s.written > s.budget) {
        s.budgetSpent = true;
        return false;
    }
    // From here on the caller owes exactly one leavePointer; on each false return above, the path
    // is unchanged and none is owed.
    s.path[s.depth++] = static_cast<int32_t>(pointer);
    return true;
}

// Removes the last entry, whichever it is, so calls must pair with successful enterPointer calls
// in reverse order.
void leavePointer() { --igesReader.depth; }

// What writeMember changes in its copy of a member's entry before the member goes through the
// selection in writeSelectedEntity.
struct Adjustment {
    bool usePass = false;  // use flag = the current pass (else 0)
    bool blank = false;    // blank status 0
};
// With use flag 0 a member is written while the pass is 0 and passed over while it is 1; the
// USE_PASS variants get through in either pass.
constexpr Adjustment USE_ZERO{false, false};
constexpr Adjustment USE_PASS{true, false};
constexpr Adjustment USE_PASS_SHOWN{true, true};

// A nested entity: the entry at the pointer, adjusted, through writeSelectedEntity.
void writeMember(IgesReaderContext& context, int32_t pointer, Adjustment adjustment) {
    DirectoryEntry entry;
    if (!enterPointer(context, pointer, entry)) return;
    // The entry is a local copy, so the change holds for this one use; the same entity keeps its
    // own flag when the scan of the Directory reaches it.
    entry.useFlag = adjustment.usePass ? context.pass : 0;
    // Members are usually marked as dependent, and writeSelectedEntity passes over any switch
    // other than 0.
    entry.subordinateSwitch = 0;
    if (adjustment.blank) entry.blankStatus = 0;
    writeSelectedEntity(context, entry);
    leavePointer();
}

// A member that the 3D text needs in its place: the placeholder when nothing was written.
void writeFollowingMember(IgesReaderContext& context, int32_t pointer, Adjustment adjustment) {
    // The mark is taken before the member, so a refused pointer, an unreadable entity and a body
    // that writes nothing all end in the placeholder.
    uint64_t mark = outputMark();
    writeMember(context, pointer, adjustment);
    if (outputMark() == mark) putPlaceholder();
}

// The Transformation Matrix an entry names, written before it; true when one was.
bool writeTransformationEntity(IgesReaderContext& context, const char* pointerText) {
    int32_t pointer = igesInteger(pointerText);
    // 0 means that the entry has no matrix. False is returned and the caller owes no placeholder.
    if (pointer == 0) return false;
    DirectoryEntry matrix;
    if (!enterPointer(context, pointer, matrix)) return false;
    bool written = false;
    // The pointer may name something else, which is then ignored. writeSelectedEntity passes over
    // type 124, so a matrix reaches the 3D text through here. The matrix field of the matrix
    // itself is not followed.
    if (typeOf(matrix) == 124) {
        if (char* text = readParameterData(context, matrix)) {
            writeIgesEntityDefault(context, matrix, text);
            freeTracked(text);
            written = true;
        }
    }
    leavePointer();
    return written;
}

// Inside a Drawing a View stands alone and ends after its planes. Elsewhere, or within the content
// of another View, it stays open for entities and needs one more '>'.
bool viewTakesContent() { return !igesReader.inDrawing || igesReader.inViewContent; }

// The View (or Associativity) an entry names, written before it; true when it
// was a View that the entities after it are drawn in, up to one more '>'.
bool writeViewEntity(IgesReaderContext& context, const DirectoryEntry& owner) {
    // The owner is on the path while this runs, so an Associativity that lists its owner among its
    // entities does not write it again.
    int32_t pointer = igesInteger(owner.fields[DE_VIEW]);
    if (pointer == 0) return false;
    DirectoryEntry view;
    if (!enterPointer(context, pointer, view)) return false;
    bool content = false;
    int32_t type = typeOf(view);
    if (type == 410 || type == 402) {
        if (char* text = readParameterData(context, view)) {
            if (type == 410) {
                // No placeholder is needed after this matrix, since readIgesView writes a header
                // in every case.
                writeTransformationEntity(context, view.fields[DE_MATRIX]);
                readIgesView(context, view, text);
                // Asked before the caller marks the View's content as begun, so the answer depends
                // on where the owner stands.
                content = viewTakesContent();
            } else {
                readIgesAssociativity(context, view, text);
            }
            freeTracked(text);
        }
    }
    // The View leaves the path before the owner's body is written, so members of the owner may
    // name the same View again.
    leavePointer();
    return content;
}

using Body = void (*)(IgesReaderContext& context, DirectoryEntry& entry, const char* text);

// An entity with its View and Transformation Matrix before it: what the View
// draws is closed by one more '>', and a matrix whose entity wrote nothing is
// followed by the placeholder.
void writeWithViewAndMatrix(IgesReaderContext& context, DirectoryEntry& entry, const char* text, Body body) {
    IgesReaderState& s = igesReader;
    bool content = writeViewEntity(context, entry);
    // Saved and put back below, because members written by the body come through this function
    // again and may open Views of their own.
    bool savedContent = s.inViewContent;
    if (content) s.inViewContent = true;
    bool matrix = writeTransformationEntity(context, entry.fields[DE_MATRIX]);
    // Taken after the matrix, so that only what the body writes counts; a mark before it would
    // never show an empty body.
    uint64_t mark = outputMark();
    body(context, entry, text);
    if (matrix && outputMark() == mark) putPlaceholder();
    s.inViewContent = savedContent;
    if (content) putEntityText(">", "\n");
}

// ---- the owners -----------------------------------------------------------------------------------

void putFields(const char* from) { putText(from); }

// The header and the text after it, then ">".
void openGroup(IgesReaderContext& context, DirectoryEntry& entry, const char* after) {
    // With ",0,0," as the text, a group begins "<216,...,0,0,>" on one line; members follow, and
    // closeGroup ends it.
    writeIgesEntityHeader(context, entry);
    putText(after);
    putEntityText(">", "\n");
}

void closeGroup() { putEntityText(">", "\n"); }

void writeCompositeCurve(IgesReaderContext& context, DirectoryEntry& entry, const char* text) {
    FieldCursor f(text, 2);
    char count[IGES_FIELD_AREA];
    // Copied because the member reads below reuse the cursor's buffer, and because the count is
    // written as the file spells it. Both buffers have the same size.
    std::strcpy(count, f.next());
    int32_t n = igesInteger(count);
    // Without members nothing at all is written; a matrix already written then gets its
    // placeholder from writeWithViewAndMatrix.
    if (n <= 0) return;
    writeIgesEntityHeader(context, entry);
    putEntityText(",", count);
    putEntityText(">", "\n");
    // "102,3,5,7,9" writes the header with ",3>", then entries 5, 7 and 9, then the closing '>'.
    for (int32_t i = 0; i < n && f.more(); ++i) writeMember(context, f.nextInteger(), USE_ZERO);
    closeGroup();
}

void writePlane(IgesReaderContext& context, DirectoryEntry& entry, const char* text) {
    writeIgesEntityHeader(context, entry);
    putFields(afterType(text));
    putEntityText(">", "\n");
    // After the type and four coefficients, field 6 points to the bounding curve. It also stays in
    // the copied fields; with 0 or a negative value no entity follows.
    int32_t bound = igesInteger(FieldCursor(text, 6).next());
    if (bound > 0) writeFollowingMember(context, bound, USE_ZERO);
}

void writeTabulatedCylinder(IgesReaderContext& context, DirectoryEntry& entry, const char* text) {
    FieldCursor f(text, 2);
    int32_t directrix = f.nextInteger();
    writeIgesEntityHeader(context, entry);
    // The pointer in field 2 is replaced by 0 and the rest copied: "122,15,1.0,2.0,3.0" gives
    // ",0,1.0,2.0,3.0>", followed by entry 15 or the placeholder.
    putEntityText(",0,", f.position);
    putEntityText(">", "\n");
    writeFollowingMember(context, directrix, USE_ZERO);
}

// Fields first to last (numbers from 1) joined by ','.
void putFieldRange(const char* text, int first, int last) {
    // Fields that the text lacks come out empty, so the number of commas depends on the range and
    // not on the file.
    FieldCursor f(text, first);
    for (int i = first; i <= last; ++i) {
        if (i > first) putText(",");
        putText(f.next());
    }
}

void writeAngularDimension(IgesReaderContext& context, DirectoryEntry& entry, const char* text) {
    writeIgesEntityHeader(context, entry);
    // The pointers in fields 2 to 4, 8 and 9 become zeros; only fields 5 to 7 are kept.
    // "202,3,5,7,1.0,2.0,4.0,9,11" gives ",0,0,0,1.0,2.0,4.0,0,0,>".
    putText(",0,0,0,");
    putFieldRange(text, 5, 7);
    putText(",0,0,");
    putEntityText(">", "\n");
    FieldCursor f(text, 2);
    int32_t note = f.nextInteger(), witness1 = f.nextInteger(), witness2 = f.nextInteger();
    FieldCursor l(text, 8);
    int32_t leader1 = l.nextInteger(), leader2 = l.nextInteger();
    // The note keeps its own blank status, while the witness lines and leaders are written as
    // shown whatever theirs is.
    writeMember(context, note, USE_PASS);
    for (int32_t p : {witness1, witness2, leader1, leader2}) writeMember(context, p, USE_PASS_SHOWN);
    closeGroup();
}

// The dimensions whose header carries their text position: the fixed fields,
// the file's fields from `from` on, ',' and '>'.
void openPlacedDimension(IgesReaderContext& context, DirectoryEntry& entry, const char* text, const char* fixed,
                         int from) {
    writeIgesEntityHeader(context, entry);
    // The fixed text takes the place of the pointers before `from`. For "222,3,5,1.0,2.0" and
    // `from` 4 the line ends in ",0,0,1.0,2.0,>".
    putEntityText(fixed, fieldPosition(text, from));
    putEntityText(",", ">");
    putText("\n");
}

void writeDiameterDimension(IgesReaderContext& context, DirectoryEntry& entry, const char* text) {
    openPlacedDimension(context, entry, text, ",0,0,0,", 5);
    FieldCursor f(text, 2);
    // The declarators are evaluated from left to right, so the reads follow the order of the
    // fields.
    int32_t note = f.nextInteger(), leader1 = f.nextInteger(), leader2 = f.nextInteger();
    writeMember(context, note, USE_PASS_SHOWN);
    writeMember(context, leader1, USE_PASS);
    writeMember(context, leader2, USE_PASS);
    closeGroup();
}

void writeGeneralLabel(IgesReaderContext& context, DirectoryEntry& entry, const char* text) {
    FieldCursor f(text, 2);
    int32_t note = f.nextInteger();
    char count[IGES_FIELD_AREA];
    // The count is needed twice, as text in the header and as the number of leaders, and must
    // survive the reads between.
    std::strcpy(count, f.next());
    writeIgesEntityHeader(context, entry);
    putEntityText(",0,", count);
    putText(",0,0,");
    putEntityText(">", "\n");
    writeMember(context, note, USE_PASS);
    int32_t n = igesInteger(count);
    for (int32_t i = 0; i < n && f.more(); ++i) writeMember(context, f.nextInteger(), USE_PASS);
    closeGroup();
}

// Dimensions whose members are the next `members` pointers after the type.
void writeListedDimension(IgesReaderContext& context, DirectoryEntry& entry, const char* text, const char* fixed,
                          int members) {
    openGroup(context, entry, fixed);
    FieldCursor f(text, 2);
    // The number of members is fixed by the type and not read from the file; a shorter text ends
    // the loop early.
    for (int i = 0; i < members && f.more(); ++i) writeMember(context, f.nextInteger(), USE_PASS_SHOWN);
    closeGroup();
}

void writeLinearDimension(IgesReaderContext& c, DirectoryEntry& e, const char* t) { writeListedDimension(c, e, t, ",0,0,", 5); }
void writeOrdinateDimension(IgesReaderContext& c, DirectoryEntry& e, const char* t) { writeListedDimension(c, e, t, ",0,0,", 2); }
void writePointDimension(IgesReaderContext& c, DirectoryEntry& e, const char* t) { writeListedDimension(c, e, t, ",0,0", 3); }

void writeRadiusDimension(IgesReaderContext& context, DirectoryEntry& entry, const char* text) {
    openPlacedDimension(context, entry, text, ",0,0,", 4);
    FieldCursor f(text, 2);
    int32_t note = f.nextInteger(), leader = f.nextInteger();
    writeMember(context, note, USE_PASS_SHOWN);
    writeMember(context, leader, USE_PASS_SHOWN);
    closeGroup();
}

void writeGeneralSymbol(IgesReaderContext& context, DirectoryEntry& entry, const char* text) {
    openGroup(context, entry, ",0,0,");
    FieldCursor f(text, 2);
    writeMember(context, f.nextInteger(), USE_PASS_SHOWN);
    // Two lists follow the note, each led by its own count: in "228,3,1,5,2,7,9" the first is
    // entry 5 and the second entries 7 and 9. The counts are not written.
    for (int pass = 0; pass < 2; ++pass) {
        int32_t n = f.nextInteger();
        for (int32_t i = 0; i < n && f.more(); ++i) writeMember(context, f.nextInteger(), USE_PASS_SHOWN);
    }
    closeGroup();
}

void writeView(IgesReaderContext& context, DirectoryEntry& entry, const char* text) {
    // A View is not sent through writeWithViewAndMatrix, so its own View field is not followed.
    // The second '>' below closes a content that stays empty here.
    writeTransformationEntity(context, entry.fields[DE_MATRIX]);
    readIgesView(context, entry, text);
    if (viewTakesContent()) closeGroup();
}

void writeDefault(IgesReaderContext& context, DirectoryEntry& entry, const char* text) {
    writeIgesEntityDefault(context, entry, text);
}

struct OwnerRow {
    int32_t type;
    Body body;
};

// The types whose Parameter data points to other entities that must be written with them. A type
// absent from the table has its fields copied as they are, pointers included.
const OwnerRow ownerTable[] = {
    {102, writeCompositeCurve},   {108, writePlane},           {122, writeTabulatedCylinder},
    {202, writeAngularDimension}, {206, writeDiameterDimension}, {210, writeGeneralLabel},
    {216, writeLinearDimension},  {218, writeOrdinateDimension}, {220, writePointDimension},
    {222, writeRadiusDimension},  {228, writeGeneralSymbol},   {402, readIgesAssociativity},
    {408, readIgesSubfigureInstance},
};

Body bodyOf(int32_t type) {
    for (const OwnerRow& row : ownerTable)
        if (row.type == type) return row.body;
    return writeDefault;
}

// ---- the Global Settings and the passes -------------------------------------------------------------

// A Global text in the 3D text: ',', '<', '>' and control bytes become blanks.
void putGlobalText(const char* text) {
    // Longer texts are cut to fit. An empty text still writes its ',', which keeps the later
    // settings in their positions.
    char clean[IGES_TEXT_AREA];
    size_t n = 0;
    for (; text[n] && n + 1 < sizeof clean; ++n) {
        // Without the unsigned step, bytes from 128 on could be negative where char is signed,
        // count as control bytes and turn blank.
        unsigned char c = static_cast<unsigned char>(text[n]);
        clean[n] = c < 32 || c == ',' || c == '<' || c == '>' ? ' ' : static_cast<char>(c);
    }
    clean[n] = '\0';
    putEntityText(",", clean);
}

void writeGlobalSettings(const IgesReaderContext& context) {
    putText("<1000");
    // This order is that of the 3D text, not of the Global section. With defaults for the second
    // and third, the line begins "<1000", bits, "15.0", "3.81E-6".
    for (const char* text : {context.integerBits, context.maximumCoordinate, context.minimumResolution,
                             context.modelScale, context.weightGradations, context.maximumWidth, context.unitsName})
        putGlobalText(text);
    putEntityText(">", "\n");
}

// One scan of the Directory from its first entry: each entry through `visit`
// until it answers false.
template <typename Visit>
void scanDirectory(IgesReaderContext& context, Visit visit) {
    // Starting over here lets the same Directory be scanned once per pass.
    context.directory.next = context.directoryOffset;
    DirectoryEntry entry;
    const int16_t step = static_cast<int16_t>(igesReader.recordLength);
    // The scan has a cursor of its own; pointers are read through directoryAccess, so nested
    // entities do not move it.
    while (readDirectoryEntry(context, entry)) {
        // One record length per entry, half of its two records, so the two full passes together
        // add up to about the length of the Directory.
        addProgress(step);
        IgesReaderState& s = igesReader;
        // The scanned entry is the root of the path, so nothing below it can lead back to it. It
        // takes up one nesting level.
        s.depth = 0;
        s.path[s.depth++] = entry.sequence;
        bool more = visit(entry);
        s.depth = 0;
        if (!more) break;
    }
}

void writeDrawingWithParts(IgesReaderContext& context, DirectoryEntry& entry, const char* text) {
    readIgesDrawing(context, entry, text);
}

}  // namespace

void putEntityText(const char* first, const char* second) {
    putText(first);
    putText(second);
}

void writeIgesEntityHeader(IgesReaderContext& context, DirectoryEntry& entry) {
    // Colour, line font and hierarchy pointers: their definitions first.
    auto definition = [&](int32_t value) {
        // A negative value is a pointer: -37 names entry 37. Zero and above are plain numbers that
        // need no definition.
        if (value >= 0) return;
        DirectoryEntry d;
        // Negated in 64 bits, since the smallest int32_t has no positive counterpart.
        if (!enterPointer(context, -static_cast<int64_t>(value), d)) return;
        // Use flag 0 lets the definition through while the pass is 0; during the annotation pass
        // writeSelectedEntity passes over it.
        d.useFlag = 0;
        d.subordinateSwitch = 0;
        writeSelectedEntity(context, d);
        leavePointer();
    };
    definition(igesInteger(entry.colourNumber));
    definition(igesInteger(entry.fields[DE_LINE_FONT]));
    definition(entry.hierarchy);
    // The definitions had to come before this '<', or they would land inside the header. The
    // header is left open: the caller adds its fields and the '>'.
    putText("<");
    putNumberField(entry.fields[DE_TYPE]);
    putAttributes(entry);
}

void writeIgesEntityDefault(IgesReaderContext& context, DirectoryEntry& entry, const char* text) {
    writeIgesEntityHeader(context, entry);
    putText(afterType(text));
    putEntityText(">", "\n");
}

void readIgesView(IgesReaderContext& context, DirectoryEntry& entry, const char* text) {
    writeIgesEntityHeader(context, entry);
    FieldCursor f(text, 3);
    // Points into the cursor's buffer, so it has to be written before the planes are read.
    const char* scale = f.next();
    putEntityText(",", scale[0] ? scale : "1.0");
    putEntityText(">", "\n");
    for (int plane = 0; plane < 6; ++plane) {
        // Missing fields count as pointer 0, so a View that lists fewer than six planes is filled
        // up with placeholders.
        int32_t pointer = f.more() ? f.nextInteger() : 0;
        if (pointer < 1 || pointer > context.lastEntry || pointer % 2 == 0)
            putPlaceholder();
        else
            writeMember(context, pointer, USE_PASS_SHOWN);
    }
    // Ends the planes. The '>' that ends a View's content is left to the callers, who know whether
    // there is any.
    closeGroup();
}

void readIgesSubfigureInstance(IgesReaderContext& context, DirectoryEntry& entry, const char* text) {
    FieldCursor f(text, 2);
    DirectoryEntry definition;
    // The definition stays on the path until the end of the function, so a subfigure that contains
    // an instance of itself is not entered again.
    if (!enterPointer(context, f.nextInteger(), definition)) return;
    char* members = typeOf(definition) == 308 ? readParameterData(context, definition) : nullptr;
    if (members) {
        FieldCursor m(members, 2);
        m.next();  // depth
        m.next();  // name
        // Files marked so by Global parameter 5 have one more field before the count of members.
        if (igesReader.nativeSystem) m.next();
        int32_t n = m.nextInteger();
        if (n > 0) {
            writeIgesEntityHeader(context, entry);
            // The position and scale of the instance, fields 3 to 6; the cursor already stands
            // behind the pointer in field 2.
            for (int i = 0; i < 4; ++i) putEntityText(",", f.next());
            putEntityText(",", ">");
            putText("\n");
            // The instance's own associativities, as they are.
            int32_t associated = f.nextInteger();
            for (int32_t i = 0; i < associated && f.more(); ++i) {
                DirectoryEntry other;
                if (!enterPointer(context, f.nextInteger(), other)) continue;
                // Not sent through writeMember, so the entity's own use flag and switch decide
                // whether it is written.
                writeSelectedEntity(context, other);
                leavePointer();
            }
            for (int32_t i = 0; i < n && m.more(); ++i) writeMember(context, m.nextInteger(), USE_ZERO);
            closeGroup();
        }
        // The member cursor reads from this text, so it can be freed only after the loop.
        freeTracked(members);
    }
    leavePointer();
}

void readIgesDrawing(IgesReaderContext& context, DirectoryEntry& entry, const char* text) {
    IgesReaderState& s = igesReader;
    bool saved = s.inDrawing;
    // Views written below now end after their planes. The former value is put back at the end,
    // since the function may run nested.
    s.inDrawing = true;
    writeIgesEntityHeader(context, entry);
    putEntityText(">", "\n");
    FieldCursor f(text, 2);
    int32_t views = f.nextInteger();
    for (int32_t i = 0; i < views && f.more(); ++i) {
        int32_t view = f.nextInteger();
        char x[IGES_FIELD_AREA];
        std::strcpy(x, f.next());
        // Before each View goes its place on the sheet, with the Drawing's own attributes. A View
        // at 10.0, 20.0 gives "<4040", the seven attributes, then ",10.0,20.0>".
        putText("<4040");
        putAttributes(entry);
        putEntityText(",", x);
        putEntityText(",", f.next());
        putEntityText(">", "\n");
        writeMember(context, view, USE_ZERO);
    }
    int32_t notes = f.nextInteger();
    for (int32_t i = 0; i < notes && f.more(); ++i) writeMember(context, f.nextInteger(), USE_ZERO);
    closeGroup();
    s.inDrawing = saved;
}

void readIgesAssociativity(IgesReaderContext& context, DirectoryEntry& entry, const char* text) {
    IgesReaderState& s = igesReader;
    FieldCursor f(text, 2);
    int32_t form = igesInteger(entry.formNumber);
    // These groups get no header of their own: their members are written in place, as if each
    // stood alone.
    if (form == 1 || form == 7 || form == 16) {
        int32_t n = f.nextInteger();
        // Form 16 has a matrix pointer between the count and the members; for the other forms the
        // field is not read, so their first member is not lost.
        bool matrix = form == 16 && writeTransformationEntity(context, f.next());
        uint64_t after = outputMark();
        for (int32_t i = 0; i < n && f.more(); ++i) writeMember(context, f.nextInteger(), USE_ZERO);
        if (matrix && outputMark() == after) putPlaceholder();
    } else if (form == 3) {
        // Both counts come first, then both lists. The first '>' below ends the views and the
        // second the entities drawn in them.
        int32_t views = f.nextInteger(), entities = f.nextInteger();
        writeIgesEntityHeader(context, entry);
        putEntityText(">", "\n");
        bool saved = s.inDrawing;
        s.inDrawing = true;
        for (int32_t i = 0; i < views && f.more(); ++i) writeMember(context, f.nextInteger(), USE_ZERO);
        closeGroup();
        s.inDrawing = false;
        for (int32_t i = 0; i < entities && f.more(); ++i) writeMember(context, f.nextInteger(), USE_ZERO);
        closeGroup();
        s.inDrawing = saved;
    }
}

int writeSelectedEntity(IgesReaderContext& context, DirectoryEntry& entry) {
    if (entry.fields[DE_TYPE][0] == '\0') return -1;
    int32_t type = typeOf(entry);
    // A null entity (type 0) is passed over; the Directory goes on after it.
    if (type == 0) return 0;
    // Use flag 3 belongs to both passes. A dependent entity is left to the one that points to it,
    // which clears the switch in writeMember.
    if ((entry.useFlag != context.pass && entry.useFlag != 3) || entry.subordinateSwitch != 0) return 0;
    // A matrix is written before the entity that names it, and a Drawing by its own scan in
    // runIgesReader.
    if (type == 124 || type == 404) return 0;
    char* text = readParameterData(context, entry);
    if (text == nullptr) return 0;
    if (type == 410)
        writeView(context, entry, text);
    else
        writeWithViewAndMatrix(context, entry, text, bodyOf(type));
    freeTracked(text);
    return 0;
}

int runIgesReader(IgesReaderContext& context, const char* inputName) {
    IgesReaderState& s = igesReader;
    if (initIgesReaderContext(context, inputName) < 0) graphicsFatalExit(EXIT_OPEN_FAILED);
    // Must precede every section search, because all record offsets are multiples of this length.
    detectRecordLength(context);
    if (seekGlobalSection(context) < 0) graphicsFatalExit(EXIT_NOT_GRAPHICS);
    if (readGlobalSection(context) < 0) graphicsFatalExit(EXIT_NOT_GRAPHICS);
    if (seekDirectorySection(context) < 0 || seekParameterSection(context) < 0) graphicsFatalExit(EXIT_NOT_GRAPHICS);
    // lastEntry is the odd number of the last entry: 7 means four entries.
    uint64_t entries = static_cast<uint64_t>(context.lastEntry + 1) / 2;
    // Shared members can multiply through nesting without any cycle, so the output is bounded by a
    // limit that grows with the file.
    s.budget = std::max(IGES_BUDGET_MIN, IGES_BUDGET_FACTOR * entries);

    startProgress(context.parameterOffset - context.directoryOffset, PROGRESS_READER);
    putEntityText("<0000,", IDENTIFICATION_TEXT_3D);
    putEntityText(",Source type:IGES", "\n");
    writeGlobalSettings(context);
    // Opens the Annotation container, which takes the Drawing and the annotation pass.
    putEntityText("<2000,", "\n");

    // Set before the Drawing is written, because its views and notes are given use flag 0.
    context.pass = 0;
    scanDirectory(context, [&](DirectoryEntry& entry) {
        if (typeOf(entry) != 404) return true;
        if (char* text = readParameterData(context, entry)) {
            writeWithViewAndMatrix(context, entry, text, writeDrawingWithParts);
            freeTracked(text);
        }
        // Ends the scan at the first Drawing, even when its data could not be read.
        return false;
    });
    auto writeEach = [&](DirectoryEntry& entry) {
        writeSelectedEntity(context, entry);
        return true;
    };
    context.pass = 1;
    scanDirectory(context, writeEach);
    putEntityText(">", "\n");
    putEntityText("<3000,", "\n");
    context.pass = 0;
    scanDirectory(context, writeEach);
    putEntityText(">", "\n");
    // Closes the text opened with "<0000,", after the Geometry container is closed.
    putEntityText(">", "\n");
    closeIgesReaderContext(context);
    return s.budgetSpent ? EXIT_WARNING : 0;
}

int startIgesReader(int argc, char** argv) {
    parseArguments(argc, argv);
    if (argc < 2) return 0;
    const KernelOptions& o = kernelState.options;
    // Multiplied in 64 bits and then clamped, so a large file cannot wrap the progress total.
    uint64_t total = 3ull * getFileSize(o.foreignFile.c_str());
    startProgress(total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total), PROGRESS_READER);
    if (!o.pictureRecord.isNull() && markPictureRecord() > 0) return 0;
    openGraphicsOutput(o.intermediateName.c_str());
    // A spent budget is a warning: the intermediate is complete and stays.
    int result = runIgesReader(igesReader.context, o.foreignFile.c_str());
    if (result != 0 && result != EXIT_WARNING) graphicsFatalExit(result);
    closeGraphicsFiles();
    finishProgress();
    return result;
}

}  // namespace iges
