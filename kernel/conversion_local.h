// Storage of the mutable globals of kernel, graphics and converter code.
//
// A DOS-style program runs one conversion per process, so its globals are
// plain statics.  Inside a filter library several conversions can be live in
// one process at once, each on its own converter thread; there every such
// global is declared through CONVERSION_LOCAL so that each conversion works on
// a copy of its own, made fresh when the conversion starts.
#pragma once

#ifdef QUORVEX_LIBRARY_BUILD
#define CONVERSION_LOCAL thread_local
#else
#define CONVERSION_LOCAL
#endif
