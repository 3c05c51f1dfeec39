/*
 * Reads the code page number from the environment, with 437 for anything unset, empty, non-digit,
 * zero or above 65535; "0850" gives 850.
 */
#include "platform/dos/dos_codepage.h"

#include <cstdlib>

int dosGetGlobalCodePage() {
    constexpr int DEFAULT_PAGE = 437;
    const char* text = std::getenv("QUORVEX_CODEPAGE");
    if (text == nullptr || *text == '\0') return DEFAULT_PAGE;
    long page = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return DEFAULT_PAGE;
        page = page * 10 + (*p - '0');
        if (page > 0xFFFF) return DEFAULT_PAGE;
    }
    return page == 0 ? DEFAULT_PAGE : static_cast<int>(page);
}
