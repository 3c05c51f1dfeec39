// The two extended character sets: a character of a code page that one of
// them holds is written as SI, the set's digit and its row + 33.
#include "filters/office/ceowrite/writer.h"

namespace ceowrite {

// Rows of (0, 0) hold no character.
const CharacterRow extendedTable0[TABLE0_ROWS] = {
    {437, 107},
    {819, 227},
    {850, 207},
};

const CharacterRow extendedTable1[TABLE1_ROWS] = {
    {819, 233},
    {8592, 241},
    {437, 115},
};

bool findExtendedCharacter(int codePage, int character, int& set, int& row) {
    if (codePage == 0 && character == 0) return false;
    for (int r = 0; r < TABLE0_ROWS; ++r) {
        if (extendedTable0[r].codePage == codePage && extendedTable0[r].character == character) {
            set = 0;
            row = r;
            return true;
        }
    }
    for (int r = 0; r < TABLE1_ROWS; ++r) {
        if (extendedTable1[r].codePage == codePage && extendedTable1[r].character == character) {
            set = 1;
            row = r;
            return true;
        }
    }
    return false;
}

}  // namespace ceowrite
