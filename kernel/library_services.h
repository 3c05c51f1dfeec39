// What the library build of the kernel, the graphics file I/O and the
// converters need of the filter library that hosts them, in place of the DOS
// layer, the screen and the process exit. The library's shell implements it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/files.h"

// ---- file layer --------------------------------------------------------------------
// Modes 1 read, 2 create, 3 read-write or create, 4 append; kind 3 a temporary
// file (deleted at the end of the conversion). A kernel handle, or -1.
int dllOpenFile(const char* name, int mode, int kind);
int32_t dllReadFile(int handle, void* buffer, uint32_t count);
int32_t dllWriteFile(int handle, const void* buffer, uint32_t count);
int dllCloseFile(int handle);
int32_t dllSeekFile(int handle, int32_t offset, int origin);
int dllSetEndOfFile(int handle);
int dllDeleteFile(const char* name);
int dllRenameFile(const char* from, const char* to);
uint32_t dllGetFileSize(const char* name);
int dllFileExists(const char* name);
int dllGetDateTime(DateTimeRecord* record);
void* dllAllocBlock(size_t size);
void dllFreeBlock(void* block);

// ---- progress and ends --------------------------------------------------------------
void dllProgressStart();
void dllProgressStep();
void dllProgressFinish();
// Ends the conversion: control goes to the shell's exit landing with the code.
[[noreturn]] void dllExit(int code);
// The kernel's fatal exit as the library builds it: 0 for the warnings 5 and 12.
int dllFatalExit(int code);
