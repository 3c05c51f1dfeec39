// The IGES writer's 3D front end: the entities of the 3D text, most copied as
// they stand, owners rebuilt with their members written first (at a nested
// level) and their Directory numbers put into the owner's Parameter text.
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "filters/cad/iges/igeswriter.h"
#include "gfxformat/gfxio.h"
#include "gfxlib/interp3d.h"
#include "kernel/kernel.h"
#include "kernel/vbuf.h"

namespace iges {

namespace {

using cadtext::EntityHeader;
using cadtext::TextScan;
using cadtext::inHollerith;

constexpr size_t OWN_TEXT_AREA = 256;  // an owner's own Parameter text; the rest is read and dropped
// Commas past this many fields no longer start a new field, so the field array cannot overflow.
constexpr int OWN_FIELDS_MAX = 32;

// Shared by the whole recursion: handleEntity raises it around each handler call and compares it
// with NESTING_MAX, which also bounds the C++ stack.
int depth = 0;  // nested levels now open
// Sequence number of the next View; writeIgesView takes it and counts on, and it starts again from
// 0 with each run of the dispatcher.
int16_t viewNumber = 0;

// The neutral text context carries a back pointer to the IGES context around it. It must point to
// the context in use: the dispatcher sets it for the top level and NestedLevel for its copy,
// otherwise a member would write into its owner's state.
WriterContext& igesOf(cadtext::WriterContext& c) { return *static_cast<WriterContext*>(c.writer); }

int spoolOf(WriterContext& c) { return parameterSpoolOf(c); }

void pushText(int buffer, const char* text) { pushVirtualBytes(buffer, text, std::strlen(text)); }
void pushNumber(int buffer, int32_t n, const char* suffix) {
    char text[cadtext::NUMBER_BUFFER_AREA];
    pushText(buffer, cadtext::formatLong(n, text));
    pushText(buffer, suffix);
}

// An owner's own fields: its text up to '>' (strings kept whole), cut at ','.
struct OwnText {
    // Fields lie here one after another, each ended by a zero byte where its comma stood.
    char text[OWN_TEXT_AREA] = {};
    int fields = 0;
    // Points into text of this same object, so a copied OwnText would still refer to the
    // original's characters.
    const char* field[OWN_FIELDS_MAX] = {};
};

// headerEnd is the byte that ended the attributes. If it was already '>' the entity has no own
// text, and reading on would eat the bytes of its members.
void readOwnText(OwnText& own, int headerEnd) {
    size_t n = 0;
    if (headerEnd != '>') {
        TextScan scan;
        for (int c = getGraphicsByte(); c >= 0; c = getGraphicsByte()) {
            // The scan must see each byte, since it tracks where a string starts and ends; inside
            // a string, '>' and ',' are plain characters.
            const bool literal = inHollerith(scan, c);
            if (!literal && c == '>') break;
            // One byte is kept back for the final zero. Reading goes on when the area is full, so
            // that the stream still ends up just after the '>'.
            if (n + 1 < sizeof own.text) own.text[n++] = static_cast<char>(literal || c != ',' ? c : '\0');
        }
    }
    own.text[n] = '\0';
    own.fields = 0;
    if (n == 0) return;
    // Running up to and including n makes an empty last field count. "1,,5" is stored in four
    // bytes and gives "1", "" and "5"; "1," gives "1" and "".
    for (size_t at = 0; at <= n && own.fields < OWN_FIELDS_MAX;) {
        own.field[own.fields++] = own.text + at;
        at += std::strlen(own.text + at) + 1;
    }
}

// Field k (counted from 1) of the own text; "0" when it is missing or empty.
const char* ownField(const OwnText& own, int k) {
    if (k < 1 || k > own.fields || own.field[k - 1][0] == '\0') return "0";
    return own.field[k - 1];
}

// Writes fields from..to with commas between them and the suffix after the last. A missing field
// becomes "0", so later parameters keep their positions: 4 to 6 of "a,b,c,1.5" with suffix ","
// gives "1.5,0,0,". With from above to nothing is written, not even the suffix.
void pushOwnFields(int buffer, const OwnText& own, int from, int to, const char* suffix) {
    for (int k = from; k <= to; ++k) {
        pushText(buffer, ownField(own, k));
        pushText(buffer, k < to ? "," : suffix);
    }
}

// A level of its own for an owner's members: a copy of the context with a new
// subordinate list (or none) and subordinate switch 1.
struct NestedLevel {
    // Settings are copied in but never copied back, so a handler must fetch counts, lists and
    // Directory numbers from this context before the level goes out of scope. The igesWriter state
    // is not part of it, so Directory numbering runs on across levels.
    WriterContext context;
    explicit NestedLevel(const WriterContext& parent, bool subordinateList = true) : context(parent) {
        cadtext::copyWriterContext(context.text, parent.text);
        // The copied text context has to lead back to this copy, because the handlers find their
        // IGES context through it.
        context.text.writer = &context;
        context.viewListSpool = -1;
        context.subordinateHead = context.subordinateTail = nullptr;
        context.subordinateSwitch = 1;
        // The view and colour belong to the owner's entry; members start without them.
        context.viewPointer = 0;
        context.colourPointer = 0;
        if (subordinateList) {
            // The first node is an empty head that stands for no entity. It lets the tail be
            // appended to without a special case, and it is why every walk through the list starts
            // at head->next.
            auto* head = static_cast<SubordinateNode*>(allocTracked(sizeof(SubordinateNode)));
            if (head == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
            new (head) SubordinateNode{};
            context.subordinateHead = context.subordinateTail = head;
        }
    }
    // The level owns its list nodes and the spools still open in its context. A handler that needs
    // a spool's text later must append it to a buffer of its own first.
    ~NestedLevel() {
        for (SubordinateNode* n = context.subordinateHead; n;) {
            SubordinateNode* next = n->next;
            freeTracked(n);
            n = next;
        }
        for (int* spool : {&context.text.annotationSpool, &context.text.parameterSpool, &context.text.originSpool,
                           &context.viewListSpool})
            if (*spool >= 0) deleteVirtualBuffer(*spool);
    }
    NestedLevel(const NestedLevel&) = delete;
    NestedLevel& operator=(const NestedLevel&) = delete;
};

void handleEntity(WriterContext& c);

// What every owner reads first: its attributes and its own text.
struct Owner {
    WriterContext& c;
    EntityHeader h;
    OwnText own;
    // Reads up to the '>' that ends the own text, so that the members are next in the stream when
    // the constructor returns.
    explicit Owner(cadtext::WriterContext& text) : c(igesOf(text)) { readOwnText(own, cadtext::readEntityHeader(h, text)); }
};

// Entities up to the '>' that closes the level, or the end of input.
void runChildren(WriterContext& c) {
    // Bytes between entities are ignored. This works only if each handler consumes its entity to
    // the end, including the '>' marks of its members; one left over would close this level too
    // early.
    for (int ch = getGraphicsByte(); ch >= 0 && ch != '>'; ch = getGraphicsByte())
        if (ch == '<') handleEntity(c);
}

// The one entity that follows (a prefix's or a view's); a '>' before it is
// left for the enclosing level.
void handleFollowing(WriterContext& c) {
    for (int ch = getGraphicsByte(); ch >= 0; ch = getGraphicsByte()) {
        if (ch == '<') {
            handleEntity(c);
            return;
        }
        if (ch == '>') {
            // Put back because the enclosing runChildren needs it to end its own loop; swallowing
            // it would draw later entities into the wrong owner.
            ungetGraphicsByte(ch);
            return;
        }
    }
}

// The one entity that follows, at a nested level: its Directory number (0: none).
int32_t writeFollowingMember(WriterContext& c) {
    NestedLevel level(c);
    handleFollowing(level.context);
    // With -1 the first member is taken whatever its number, and mode 1 turns an empty list into
    // 0, a null pointer in the Parameter text. The result is fetched before the level is
    // destroyed.
    return takeSubordinate(-1, 1, level.context);
}

cadtext::WriterEntityRow writerTable[80];
bool writerTableReady = false;

// A null result is no error: handleEntity then uses writeEntityVerbatim. The number 0 gets the
// placeholder handler just for its first row in the table; later rows with 0 get none.
cadtext::WriterEntityHandler handlerOf(int16_t number, bool firstZero) {
    switch (number) {
    case 0: return firstZero ? takePlaceholderEntity : nullptr;
    case 102: return writeCompositeCurve;
    case 108: return writeIgesPlane;
    case 122: return writeTabulatedCylinder;
    case 124: return writeTransformedEntity;
    case 202: case 206: case 210: case 216: case 218: case 220: case 222: case 228: return writeDimension;
    // Read to its end and dropped, so it takes no Directory number.
    case 304: return [](cadtext::WriterContext& c) { cadtext::skipEntityRest(c); return 0; };
    case 314: return writeColouredEntity;
    case 402: return [](cadtext::WriterContext& c) {
        // Form 3 ends after its attributes and carries two lists: the views as in
        // a Drawing's list, then entities of this level; nothing of its own is written.
        WriterContext& w = igesOf(c);
        EntityHeader h;
        if (cadtext::readEntityHeader(h, c) == '>') {
            {
                // Drawing mode makes each View here end after its parts, with one '>'. The list of
                // views collected on this level is discarded with it.
                NestedLevel views(w, false);
                views.context.drawingMode = 1;
                runChildren(views.context);
            }
            // Runs on the level's own context, so these entities are subordinates of the same
            // owner as if they stood there directly.
            runChildren(w);
            return 0;
        }
        int s = spoolOf(w);
        TextScan scan;
        for (int ch = getGraphicsByte(); ch >= 0; ch = getGraphicsByte()) {
            if (!inHollerith(scan, ch) && ch == '>') break;
            pushVirtualByte(ch, s);
        }
        writeEntityEntry(h, w);
        // The text was written first and the entity after it goes through the same context, not a
        // nested one.
        handleFollowing(w);
        return 0;
    };
    case 404: return writeIgesDrawing;
    case 408: return writeSubfigureInstance;
    case 410: return writeIgesView;
    case 1000: return takeGlobalSettings;
    case 2000: return writeAnnotationGroup;
    case 3000: return writeGeometryGroup;
    case 4040: return [](cadtext::WriterContext& c) {
        // A later origin replaces one that no View took.
        if (c.originSpool >= 0) deleteVirtualBuffer(c.originSpool);
        c.originSpool = -1;
        cadtext::spoolEntityBody(c);
        return 0;
    };
    default: return nullptr;
    }
}

// The 3D interpreter's entity numbers and names, with this writer's handlers.
const cadtext::WriterEntityRow* writerEntityTable() {
    if (writerTableReady) return writerTable;
    int n = 0;
    bool zeroSeen = false;
    // The bound leaves one row free for the closing -1 row written after the loop.
    for (int i = 0; i < ENTITY_TYPE_ROWS && n + 1 < static_cast<int>(std::size(writerTable)); ++i, ++n) {
        const int16_t number = EntityTypeTable[i].number;
        writerTable[n] = {number, EntityTypeTable[i].name, handlerOf(number, !zeroSeen)};
        if (number == 0) zeroSeen = true;
    }
    writerTable[n] = {-1, "Unknown", nullptr};
    writerTableReady = true;
    return writerTable;
}

// How many '>' end the members that follow an entity's own text: one for the
// groups, two for a View outside a Drawing (its parts, then what is drawn in it).
int closingMarks(int16_t number, const WriterContext& c) {
    switch (number) {
    case 102: case 202: case 206: case 210: case 216: case 218: case 220: case 222: case 228: case 408:
        return 1;
    case 410:
        return c.drawingMode ? 1 : 2;
    default:
        return 0;
    }
}

// Too deep: the entity is passed over with its members, entity by entity, so
// that every '>' closes what it closes for the handlers.
void skipEntityAndMembers(WriterContext& c, int16_t number) {
    // Passes over one entity's own text and returns how many further '>' belong to its members.
    // Groups have no own text to skip, so their members come at once.
    auto skipOne = [&c](int16_t n) {
        if (n == 404) {
            EntityHeader h;
            cadtext::readEntityHeader(h, c.text);  // its members follow its attributes, up to its '>'
            return 1;
        }
        if (n == 2000 || n == 3000) return 1;
        cadtext::skipEntityRest(c.text);
        return closingMarks(n, c);
    };
    // Counts the '>' still due, without recursion, so even very deep input needs no more stack.
    // For a Composite Curve with two plain entities it starts at 1, each of the two adds 0, and
    // the closing '>' brings it to 0.
    int64_t pending = skipOne(number);
    while (pending > 0) {
        const int ch = getGraphicsByte();
        if (ch < 0) return;
        if (ch == '>') {
            --pending;
        } else if (ch == '<') {
            const int32_t n = cadtext::readEntityNumber();
            // A number past 16 bits becomes -1, which has no closing marks, so just its own text
            // is skipped.
            pending += skipOne(n > INT16_MAX ? int16_t{-1} : static_cast<int16_t>(n));
        }
    }
}

// Called just after '<' has been read. Every level goes through here, which makes it the one place
// where nesting is limited.
void handleEntity(WriterContext& c) {
    const int32_t read = cadtext::readEntityNumber();
    // A number past 16 bits is no entity's: the entity is passed over, not taken for another.
    if (read > INT16_MAX) {
        cadtext::skipEntityRest(c.text);
        return;
    }
    const auto number = static_cast<int16_t>(read);
    cadtext::entityTextState.currentEntityNumber = number;
    // Checked before the handler runs, and the skipped entity's members are consumed with it, so
    // the enclosing loops still meet their own '>'.
    if (depth >= NESTING_MAX) {
        skipEntityAndMembers(c, number);
        return;
    }
    ++depth;
    const cadtext::WriterEntityRow* table = c.text.entityTable;
    cadtext::WriterEntityHandler handler = table[cadtext::findWriterEntityType(table, number)].handler;
    (handler ? handler : writeEntityVerbatim)(c.text);
    --depth;
}

}  // namespace

// Gives the Directory number of the first untaken member with this entity number, or of any number
// when it is negative. When there is none, mode 1 returns 0, ready to be written as a null
// pointer, and other modes return -1, which ends a loop and can be told from a placeholder's 0.
int32_t takeSubordinate(int16_t entityNumber, int mode, WriterContext& c) {
    if (c.subordinateHead != nullptr) {
        for (SubordinateNode* n = c.subordinateHead->next; n; n = n->next) {
            if (n->entityNumber == -1 || (entityNumber >= 0 && n->entityNumber != entityNumber)) continue;
            // Taken nodes are marked, not unlinked, so the order of the list stays and the next
            // call goes on to the next match.
            n->entityNumber = -1;
            return n->directoryNumber;
        }
    }
    return mode == 1 ? 0 : -1;
}

// Counts only members not yet taken, so a count that goes into the Parameter text must be written
// before the members are.
int32_t countSubordinates(int16_t entityNumber, const WriterContext& c) {
    int32_t count = 0;
    if (c.subordinateHead == nullptr) return 0;
    for (const SubordinateNode* n = c.subordinateHead->next; n; n = n->next)
        if (entityNumber >= 0 ? n->entityNumber == entityNumber : n->entityNumber != -1) ++count;
    return count;
}

// Also the fallback for entities without a handler. The bytes after the attributes go to the
// Parameter spool unchanged, with strings scanned so that a '>' inside one does not end the
// entity.
int writeEntityVerbatim(cadtext::WriterContext& text) {
    WriterContext& c = igesOf(text);
    EntityHeader h;
    const int end = cadtext::readEntityHeader(h, text);
    int s = spoolOf(c);
    bool whole = end == '>';
    if (!whole) {
        TextScan scan;
        for (int ch = getGraphicsByte(); ch >= 0; ch = getGraphicsByte()) {
            if (!inHollerith(scan, ch) && ch == '>') {
                whole = true;
                break;
            }
            pushVirtualByte(ch, s);
        }
    }
    // An entity the end of input cuts is incomplete: not written.
    if (!whole) {
        deleteVirtualBuffer(s);
        // The deleted buffer's number must not stay behind, since a NestedLevel deletes any
        // parameter spool that is still set.
        c.text.parameterSpool = -1;
        return 0;
    }
    writeEntityEntry(h, c);
    return 0;
}

// Holds a place among an owner's members: a node with entity number 0 and Directory number 0. It
// is counted and taken like a real member, so a Composite Curve lists it as 0.
int takePlaceholderEntity(cadtext::WriterContext& text) {
    WriterContext& c = igesOf(text);
    cadtext::skipEntityRest(text);
    if (c.subordinateHead == nullptr) return 0;
    auto* node = static_cast<SubordinateNode*>(allocTracked(sizeof(SubordinateNode)));
    if (node == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
    *node = SubordinateNode{0, 0, nullptr};
    c.subordinateTail->next = node;
    c.subordinateTail = node;
    return 0;
}

int writeTransformedEntity(cadtext::WriterContext& text) {
    WriterContext& c = igesOf(text);
    const int32_t before = c.transformationPointer, view = c.viewPointer, colour = c.colourPointer;
    // The count before the write is the Directory number the matrix is about to get, so it must be
    // read first.
    const auto matrix = static_cast<int32_t>(igesWriter.directoryCount);
    // The view and colour are the next entity's, not the matrix's.
    c.viewPointer = 0;
    c.colourPointer = 0;
    writeEntityVerbatim(text);
    c.viewPointer = view;
    c.colourPointer = colour;
    c.transformationPointer = matrix;
    handleFollowing(c);
    // The matrix holds for one entity; the one in force before comes back for the rest of the
    // level.
    c.transformationPointer = before;
    return 0;
}

int writeColouredEntity(cadtext::WriterContext& text) {
    WriterContext& c = igesOf(text);
    const int32_t transformation = c.transformationPointer, view = c.viewPointer;
    const auto colour = static_cast<int32_t>(igesWriter.directoryCount);
    // The colour definition is written without matrix, view or colour; the first two are kept
    // aside and put back for the entity that follows.
    c.transformationPointer = 0;
    c.viewPointer = 0;
    c.colourPointer = 0;
    writeEntityVerbatim(text);
    c.transformationPointer = transformation;
    c.viewPointer = view;
    c.colourPointer = colour;  // for the entity that follows, even after its members
    handleFollowing(c);
    c.colourPointer = 0;
    return 0;
}

int writeTabulatedCylinder(cadtext::WriterContext& text) {
    Owner o(text);
    WriterContext& c = o.c;
    EntityHeader& h = o.h;
    const OwnText& own = o.own;
    // The directrix first, so that the cylinder points back to its real entry.
    const int32_t directrix = writeFollowingMember(c);
    int s = spoolOf(c);
    // The first own field is replaced by the directrix's number and the others are kept. With
    // "0,1.,2.,3." and a directrix at 7 the text becomes "7,1.,2.,3.".
    pushNumber(s, directrix, own.fields > 1 ? "," : "");
    if (own.fields > 1) pushOwnFields(s, own, 2, own.fields, "");
    writeEntityEntry(h, c);
    return 0;
}

int writeIgesPlane(cadtext::WriterContext& text) {
    Owner o(text);
    WriterContext& c = o.c;
    EntityHeader& h = o.h;
    const OwnText& own = o.own;
    int s = spoolOf(c);
    // Without a fifth field there is no boundary pointer to rebuild. The fields are copied
    // directly, not through ownField, so empty ones stay empty.
    if (own.fields <= 4) {
        for (int k = 1; k <= own.fields; ++k) {
            pushText(s, own.field[k - 1]);
            if (k < own.fields) pushText(s, ",");
        }
        writeEntityEntry(h, c);
        return 0;
    }
    // A positive fifth field says that a boundary entity follows. Its value serves as a mark only;
    // the number written is the one the boundary receives here. Otherwise nothing is read and 0 is
    // written.
    const int32_t boundary = std::atof(ownField(own, 5)) > 0 ? writeFollowingMember(c) : 0;
    pushOwnFields(s, own, 1, 4, ",");
    pushNumber(s, boundary, own.fields > 5 ? "," : "");
    if (own.fields > 5) pushOwnFields(s, own, 6, own.fields, "");
    writeEntityEntry(h, c);
    return 0;
}

int writeCompositeCurve(cadtext::WriterContext& text) {
    Owner o(text);  // its own text (the member count) is not used
    WriterContext& c = o.c;
    EntityHeader& h = o.h;
    NestedLevel level(c);
    // The owner's matrix stands on the owner's entry, so members must not carry it as well.
    level.context.transformationPointer = 0;
    runChildren(level.context);
    int s = spoolOf(c);
    // The count comes before the loop that takes the members. Members at 3 and 5 give "2,3,5,0,0".
    pushNumber(s, countSubordinates(-1, level.context), "");
    for (int32_t de = takeSubordinate(-1, 0, level.context); de >= 0; de = takeSubordinate(-1, 0, level.context)) {
        pushVirtualByte(',', s);
        pushNumber(s, de, "");
    }
    pushText(s, ",0,0");
    writeEntityEntry(h, c);
    return 0;
}

// Members may come in any order in the 3D text; they are gathered first and then picked by entity
// number into the order each dimension type needs.
int writeDimension(cadtext::WriterContext& text) {
    Owner o(text);
    WriterContext& c = o.c;
    EntityHeader& h = o.h;
    const OwnText& own = o.own;
    NestedLevel level(c);
    runChildren(level.context);
    WriterContext& l = level.context;
    int s = spoolOf(c);
    // A missing member is written as 0, which keeps the later parameters in place. A 202 with a
    // note at 1, one witness line at 3 and a leader at 5 starts "1,3,0,", then come fields 4 to 6,
    // then "5,0,".
    auto take = [&](int16_t number) { pushNumber(s, takeSubordinate(number, 1, l), ","); };
    constexpr int16_t NOTE = 212, LEADER = 214, WITNESS = 106;
    take(NOTE);
    switch (h.entityNumber) {
    case 202:
        take(WITNESS), take(WITNESS);
        pushOwnFields(s, own, 4, 6, ",");
        take(LEADER), take(LEADER);
        break;
    case 206:
        take(LEADER), take(LEADER);
        pushOwnFields(s, own, 4, 5, ",");
        break;
    case 210:
        // The count goes out first, as each take lowers it; that is also what ends the loop.
        pushNumber(s, countSubordinates(LEADER, l), ",");
        while (countSubordinates(LEADER, l) > 0) take(LEADER);
        break;
    case 216:
        take(LEADER), take(LEADER), take(WITNESS), take(WITNESS);
        break;
    case 218:
        // One pointer only: a leader if there is one, otherwise a witness line, or 0 when both are
        // missing.
        take(countSubordinates(LEADER, l) > 0 ? LEADER : WITNESS);
        break;
    case 220:
        take(LEADER);
        // The last pointer is to a 100 if one is present, otherwise to a 102, or 0 without either.
        take(countSubordinates(100, l) > 0 ? 100 : 102);
        break;
    case 222:
        take(LEADER);
        pushOwnFields(s, own, 3, 4, ",");
        break;
    case 228: {
        // The other members first (all but leaders), then the leaders.
        int32_t others = countSubordinates(-1, l) - countSubordinates(LEADER, l);
        pushNumber(s, others, ",");
        // The list is walked directly because takeSubordinate cannot leave out one entity number;
        // each node is marked as taken the same way.
        for (SubordinateNode* n = l.subordinateHead->next; n; n = n->next)
            if (n->entityNumber != -1 && n->entityNumber != LEADER) {
                n->entityNumber = -1;
                pushNumber(s, n->directoryNumber, ",");
            }
        pushNumber(s, countSubordinates(LEADER, l), ",");
        while (countSubordinates(LEADER, l) > 0) take(LEADER);
        break;
    }
    default:
        break;
    }
    pushText(s, "0,0");
    writeEntityEntry(h, c);
    return 0;
}

// Writes two entries: a Subfigure Definition (308) that lists the members, then the instance that
// points to it. Members are written first, so their numbers are known for the definition.
int writeSubfigureInstance(cadtext::WriterContext& text) {
    Owner o(text);
    WriterContext& c = o.c;
    EntityHeader& h = o.h;
    const OwnText& own = o.own;
    int32_t count = 0;
    // Created outside the level because the level deletes its annotation spool when it closes.
    int list = createVirtualBuffer(PARAMETER_SPOOL_SIZE);
    if (list < 0) graphicsFatalExit(EXIT_NO_MEMORY);
    {
        // The members are listed in the level's annotation list (the level has no subordinate list).
        NestedLevel level(c, false);
        level.context.text.annotationSpool = createVirtualBuffer(PARAMETER_SPOOL_SIZE);
        if (level.context.text.annotationSpool < 0) graphicsFatalExit(EXIT_NO_MEMORY);
        level.context.annotationCount = 0;
        // One less for each level of nested subfigures, so a definition always carries a higher
        // depth than those inside it.
        level.context.subfigureDepth = static_cast<int16_t>(c.subfigureDepth - 1);
        level.context.transformationPointer = 0;
        runChildren(level.context);
        count = level.context.annotationCount;
        cadtext::appendVirtualBuffer(list, level.context.text.annotationSpool);
    }
    // The Subfigure Definition, with the matrix held back for the instance.
    const int32_t transformation = c.transformationPointer, view = c.viewPointer;
    c.transformationPointer = 0;
    c.viewPointer = 0;
    const int16_t useFlag = igesWriter.entityUseFlag;
    igesWriter.entityUseFlag = 2;
    int s = spoolOf(c);
    // "1H " is a Hollerith string of one blank, which stands where the name goes.
    pushNumber(s, c.subfigureDepth, ",1H ,");
    pushNumber(s, count, "");
    cadtext::appendVirtualBuffer(s, list);
    deleteVirtualBuffer(list);
    EntityHeader definition;
    definition.entityNumber = 308;
    definition.lineFont = 0;
    definition.hierarchy = 1;
    // Read before the entry is written, when the count is still the definition's own number; the
    // instance's first parameter is this number.
    const auto definitionNumber = static_cast<int32_t>(igesWriter.directoryCount);
    writeEntityEntry(definition, c);
    // The flag is global, so it has to be put back before the instance and later entities are
    // written.
    igesWriter.entityUseFlag = useFlag;
    c.transformationPointer = transformation;
    c.viewPointer = view;
    // The spool is asked for again, since the earlier one went with the definition's entry.
    s = spoolOf(c);
    pushNumber(s, definitionNumber, ",");
    pushOwnFields(s, own, 1, 4, "");
    writeEntityEntry(h, c);
    return 0;
}

int writeIgesView(cadtext::WriterContext& text) {
    Owner o(text);
    WriterContext& c = o.c;
    EntityHeader& h = o.h;
    const OwnText& own = o.own;
    int parts = createVirtualBuffer(PARAMETER_SPOOL_SIZE);
    if (parts < 0) graphicsFatalExit(EXIT_NO_MEMORY);
    {
        NestedLevel level(c);
        level.context.transformationPointer = 0;
        runChildren(level.context);
        // Stops at -1 and not at 0, so a placeholder keeps its position among the parts.
        for (int32_t de = takeSubordinate(-1, 0, level.context); de >= 0; de = takeSubordinate(-1, 0, level.context))
            pushNumber(parts, de, ",");
    }
    int s = spoolOf(c);
    // The first View with scale 1.0 and parts at 3 and 5 gives "0,1.0,3,5,0,0".
    pushNumber(s, viewNumber++, ",");
    pushText(s, ownField(own, 1));
    pushText(s, ",");
    cadtext::appendVirtualBuffer(s, parts);
    deleteVirtualBuffer(parts);
    pushText(s, "0,0");
    const int32_t transformation = c.transformationPointer;
    c.transformationPointer = 0;
    const auto view = static_cast<int32_t>(igesWriter.directoryCount);
    if (c.drawingMode) {
        // Created with the first View of the Drawing; writeIgesDrawing takes a negative number as
        // an empty list.
        if (c.viewListSpool < 0) c.viewListSpool = createVirtualBuffer(PARAMETER_SPOOL_SIZE);
        if (c.viewListSpool < 0) graphicsFatalExit(EXIT_NO_MEMORY);
        pushNumber(c.viewListSpool, view, ",");
        if (c.text.originSpool >= 0) {
            cadtext::appendVirtualBuffer(c.viewListSpool, c.text.originSpool);
            deleteVirtualBuffer(c.text.originSpool);
            // An origin serves one View. Clearing it makes a next View without an origin of its
            // own fall back to 0.0,0.0.
            c.text.originSpool = -1;
        } else {
            pushText(c.viewListSpool, "0.0,0.0");
        }
        pushVirtualByte(',', c.viewListSpool);
        ++c.viewCount;
        writeEntityEntry(h, c);
        c.transformationPointer = transformation;
        return 0;
    }
    writeEntityEntry(h, c);
    c.transformationPointer = transformation;
    // Outside a Drawing the entities drawn in this view follow, closed by one '>'.
    for (int ch = getGraphicsByte(); ch >= 0 && ch != '>'; ch = getGraphicsByte()) {
        if (ch != '<') continue;
        c.viewPointer = view;
        handleEntity(c);
        c.viewPointer = 0;
    }
    return 0;
}

int writeIgesDrawing(cadtext::WriterContext& text) {
    WriterContext& c = igesOf(text);
    EntityHeader h;
    cadtext::readEntityHeader(h, text);
    // Both buffers outlive the nested level, whose own spools are deleted when it closes.
    int views = createVirtualBuffer(PARAMETER_SPOOL_SIZE), notes = createVirtualBuffer(PARAMETER_SPOOL_SIZE);
    if (views < 0 || notes < 0) graphicsFatalExit(EXIT_NO_MEMORY);
    int32_t viewCount = 0, annotationCount = 0;
    {
        NestedLevel level(c, false);
        level.context.drawingMode = 1;
        // Replaces the 1 that NestedLevel sets for ordinary members.
        level.context.subordinateSwitch = 2;
        level.context.text.annotationSpool = createVirtualBuffer(PARAMETER_SPOOL_SIZE);
        if (level.context.text.annotationSpool < 0) graphicsFatalExit(EXIT_NO_MEMORY);
        level.context.annotationCount = 0;
        level.context.viewCount = 0;
        // Its entities follow its attributes up to its '>' (also when they end it).
        runChildren(level.context);
        viewCount = level.context.viewCount;
        annotationCount = level.context.annotationCount;
        if (level.context.viewListSpool >= 0) cadtext::appendVirtualBuffer(views, level.context.viewListSpool);
        cadtext::appendVirtualBuffer(notes, level.context.text.annotationSpool);
    }
    int s = spoolOf(c);
    // One View at 9 without an origin and no annotation gives "1,9,0.0,0.0,0".
    pushNumber(s, viewCount, ",");
    cadtext::appendVirtualBuffer(s, views);
    pushNumber(s, annotationCount, "");
    cadtext::appendVirtualBuffer(s, notes);
    deleteVirtualBuffer(views);
    deleteVirtualBuffer(notes);
    writeEntityEntry(h, c);
    return 0;
}

int takeGlobalSettings(cadtext::WriterContext& text) {
    WriterContext& c = igesOf(text);
    char unused[SETTING_TEXT_AREA];
    char* targets[5] = {c.maximumCoordinateText, c.resolutionText, c.modelScaleText, c.weightGradationsText,
                        c.maximumLineWidthText};
    // The first field is read only to get past it.
    int end = cadtext::readFieldText(unused, sizeof unused, text);
    for (char* target : targets) {
        if (end == '>') {
            // Settings missing at the end are emptied, so no earlier text stays in them.
            target[0] = '\0';
            continue;
        }
        end = cadtext::readFieldText(target, SETTING_TEXT_AREA, text);
    }
    // The seventh field names the unit.
    char unit[SETTING_TEXT_AREA] = {};
    if (end != '>') end = cadtext::readFieldText(unit, sizeof unit, text);
    if (end != '>') cadtext::skipEntityRest(text);
    static const struct {
        const char* name;
        int16_t flag;
    } units[] = {{"IN", 1}, {"INCH", 1}, {"MM", 2}, {"FT", 4}, {"MI", 5}, {"M", 6},
                 {"KM", 7}, {"MIL", 8}, {"UM", 9}, {"CM", 10}, {"UIN", 11}};
    // Inches apply when the unit is missing or not in the table. Names are compared whole and
    // without regard to case: "mm" gives flag 2 and "MM", while "in" gives flag 1 and "INCH".
    c.unitFlag = 1;
    std::strcpy(c.unitName, "INCH");
    for (const auto& u : units) {
        if (strcasecmp(unit, u.name) != 0) continue;
        c.unitFlag = u.flag;
        std::strcpy(c.unitName, u.flag == 1 ? "INCH" : u.name);
    }
    c.weightGradations = static_cast<int32_t>(std::strtol(c.weightGradationsText, nullptr, 10));
    c.maximumLineWidth = std::atof(c.maximumLineWidthText);
    // Comes last, once the unit and the converted numbers are in the context.
    writeGlobalSection(c);
    return 0;
}

// The flag is global, so it also reaches members written on nested levels of this group.
int writeAnnotationGroup(cadtext::WriterContext& text) {
    WriterContext& c = igesOf(text);
    igesWriter.entityUseFlag = 1;
    runChildren(c);
    igesWriter.entityUseFlag = 0;  // entities outside both groups: geometry
    return 0;
}

int writeGeometryGroup(cadtext::WriterContext& text) {
    WriterContext& c = igesOf(text);
    igesWriter.entityUseFlag = 0;
    runChildren(c);
    igesWriter.entityUseFlag = 0;
    return 0;
}

// Resets the state shared by the handlers, so that a second run numbers its views and counts its
// nesting from 0, then works through the input. The writer pointer must be set before the first
// entity, as handlers reach the context through it.
int runIgesEntityDispatcher(WriterContext& context) {
    depth = 0;
    viewNumber = 0;
    igesWriter.entityUseFlag = 0;
    context.text.entityTable = writerEntityTable();
    context.text.defaultEntityWriter = writeEntityVerbatim;
    context.text.writer = &context;
    runChildren(context);
    return 0;
}

}  // namespace iges
