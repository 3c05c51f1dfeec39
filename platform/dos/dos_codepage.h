// DOS function 6601h, get global code page.
#pragma once

// The active code page: 437 unless the setting QUORVEX_CODEPAGE names another
// page as a decimal number from 1 to 65535; any other text gives 437.
int dosGetGlobalCodePage();
