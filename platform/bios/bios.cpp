/*
 * Keeps a grid of characters and one cursor for page 0 in a single shared object, and repaints
 * changed cells on standard error when that is a terminal. Apart from the reset and the dump, the
 * public calls run ensureScreen first, so the first use settles the mirror mode and reads the
 * terminal's cursor. A written character goes into the grid and reaches mirrorCell only if the
 * cell changes. A dump setting is taken during static initialisation, which fixes the mode before
 * that first use and registers the hook that writes the grid out.
 */
#include "platform/bios/bios.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/dos/dos.h"

namespace {

enum class Mirror : uint8_t { Unset, None, Terminal };

struct Screen {
    char cells[BIOS_ROWS][BIOS_COLUMNS];
    uint8_t cursorRow = 0;
    uint8_t cursorColumn = 0;
    // ensureScreen acts only while this is Unset, so a mode chosen by the dump setting or by a
    // reset stays.
    Mirror mirror = Mirror::Unset;
    std::string dumpPath;
    int terminalRows = BIOS_ROWS;
    int scrolled = 0;  // screen rows the terminal was scrolled up by
};
Screen screen;

void blank() { std::memset(screen.cells, ' ', sizeof screen.cells); }

void writeStderr(const std::string& s) {
    const char* p = s.data();
    size_t n = s.size();
    while (n > 0) {
        ssize_t w = ::write(STDERR_FILENO, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Asks the terminal where its cursor is (ESC [ 6 n); a terminal that does not
// answer within a short time leaves row 0, column 0.
void readTerminalCursor() {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct termios saved;
    if (::tcgetattr(fd, &saved) != 0) {
        ::close(fd);
        return;
    }
    struct termios raw = saved;
    // Without ICANON the reply can be read although no newline ends it, and without ECHO it does
    // not appear on the display.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &raw);
    const char ask[] = "\033[6n";
    if (::write(fd, ask, sizeof ask - 1) == static_cast<ssize_t>(sizeof ask - 1)) {
        char reply[32];
        size_t got = 0;
        // The reply may come in pieces: up to ten rounds of at most 30 ms each, ended early by the
        // closing R. One byte stays free for the terminator.
        for (int tries = 0; tries < 10 && got < sizeof reply - 1; ++tries) {
            struct pollfd p = {fd, POLLIN, 0};
            if (::poll(&p, 1, 30) <= 0) break;
            ssize_t r = ::read(fd, reply + got, sizeof reply - 1 - got);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
            if (std::memchr(reply, 'R', got)) break;
        }
        reply[got] = '\0';
        int row = 0, column = 0;
        const char* esc = std::strstr(reply, "\033[");
        if (esc && std::sscanf(esc, "\033[%d;%dR", &row, &column) == 2 && row >= 1 && column >= 1) {
            // The reply counts from 1 and the screen from 0, and larger values are clamped: row 40
            // in the reply becomes 24.
            screen.cursorRow = static_cast<uint8_t>(row - 1 < BIOS_ROWS ? row - 1 : BIOS_ROWS - 1);
            screen.cursorColumn = static_cast<uint8_t>(column - 1 < BIOS_COLUMNS ? column - 1 : BIOS_COLUMNS - 1);
        }
    }
    ::tcsetattr(fd, TCSANOW, &saved);
    ::close(fd);
}

void writeDumpAtExit() {
    if (!screen.dumpPath.empty()) biosDumpScreen(screen.dumpPath.c_str());
}

// The dump setting is taken before main, so a dump is written however the
// process ends; the terminal is asked for its cursor only when the display is
// first used.
bool takeDumpSetting() {
    const char* setting = std::getenv("QUORVEX_SCREEN");
    if (!setting || std::strncmp(setting, "dump:", 5) != 0 || setting[5] == '\0') return false;
    blank();
    screen.mirror = Mirror::None;
    screen.dumpPath = setting + 5;
    dosAddExitHook(writeDumpAtExit);
    return true;
}

void ensureScreen() {
    if (screen.mirror != Mirror::Unset) return;
    blank();
    screen.mirror = Mirror::None;
    if (::isatty(STDERR_FILENO)) {
        screen.mirror = Mirror::Terminal;
        struct winsize ws;
        if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) screen.terminalRows = ws.ws_row;
        readTerminalCursor();
    }
}

// Shows one changed cell on the terminal and puts the user's cursor back.
void mirrorCell(int row, int column, char ch) {
    // With a terminal of 24 rows and nothing scrolled yet, screen row 24 gives by = 1: the
    // terminal scrolls one line, scrolled becomes 1 and the cell lands on terminal row 23, sent as
    // 24 because the escape sequence counts from 1.
    int termRow = row - screen.scrolled;
    std::string out = "\0337";
    if (termRow >= screen.terminalRows) {
        // Scroll the terminal so the display is seen; the user's cursor moves
        // up with its line.
        int by = termRow - screen.terminalRows + 1;
        out += "\033[" + std::to_string(screen.terminalRows) + ";1H";
        out += std::string(static_cast<size_t>(by), '\n');
        out += "\0338";
        out += "\033[" + std::to_string(by) + "A";
        // Saves the corrected position over the first one, so the final restore returns to the
        // line the user was on.
        out += "\0337";
        screen.scrolled += by;
        termRow -= by;
    }
    if (termRow < 0) return;
    out += "\033[" + std::to_string(termRow + 1) + ";" + std::to_string(column + 1) + "H";
    out += ch;
    out += "\0338";
    writeStderr(out);
}

// Taken at start-up, after the screen above is constructed.
const bool dumpSettingTaken = takeDumpSetting();

}  // namespace

void biosSetCursorPosition(uint8_t page, uint8_t row, uint8_t column) {
    ensureScreen();
    if (page != 0) return;
    screen.cursorRow = row;
    screen.cursorColumn = column;
}

void biosGetCursorPosition(uint8_t page, uint8_t* row, uint8_t* column) {
    ensureScreen();
    *row = page == 0 ? screen.cursorRow : 0;
    *column = page == 0 ? screen.cursorColumn : 0;
}

void biosWriteCharacter(uint8_t page, uint8_t ch, uint16_t count) {
    ensureScreen();
    if (page != 0) return;
    int row = screen.cursorRow;
    for (int i = 0; i < count; ++i) {
        int column = screen.cursorColumn + i;
        // Text does not wrap: at column 78 a count of 5 changes columns 78 and 79 and stops.
        if (row >= BIOS_ROWS || column >= BIOS_COLUMNS) return;
        if (screen.cells[row][column] == static_cast<char>(ch)) continue;
        screen.cells[row][column] = static_cast<char>(ch);
        if (screen.mirror == Mirror::Terminal) mirrorCell(row, column, static_cast<char>(ch));
    }
}

uint8_t biosGetActivePage() {
    ensureScreen();
    return 0;
}

const char* biosScreenRow(int row) {
    ensureScreen();
    return row >= 0 && row < BIOS_ROWS ? screen.cells[row] : nullptr;
}

void biosResetScreen() {
    // None instead of Unset keeps a later ensureScreen from choosing the terminal.
    screen.mirror = Mirror::None;
    blank();
    screen.cursorRow = screen.cursorColumn = 0;
    screen.scrolled = 0;
}

bool biosDumpScreen(const char* path) {
    FILE* f = std::fopen(path, "wbe");
    if (!f) return false;
    bool ok = true;
    for (int r = 0; r < BIOS_ROWS && ok; ++r) {
        ok = std::fwrite(screen.cells[r], 1, BIOS_COLUMNS, f) == BIOS_COLUMNS && std::fputc('\n', f) != EOF;
    }
    // Closing flushes buffered bytes, so a full disk may show up only here.
    return std::fclose(f) == 0 && ok;
}
