// The conversion exports of a filter library: each only passes its arguments
// on to runConverter.
#pragma once

#include "windll/shell.h"

// Turns macro uses into the C entry points of a filter library, so the libraries can share one set
// of bodies and differ in the names they export. One macro makes the one-call conversions, which
// end in runConverter; the other makes the streaming pair and FILTERRUN, which go to
// startStreaming, stopStreaming and filterRun. The uint16_t that the start call returns matches
// the instance the stop call takes. Both macros expand to full definitions, so use each in just
// one source file of a library, or the linker meets duplicate symbols. C linkage leaves parameter
// types out of the symbol, so a changed signature still links with old callers.
#define QUORVEX_EXPORT extern "C" __attribute__((visibility("default")))

// PLAIN and EMALLOC ignore their unnamed fourth argument and send nullptr as extra; it holds the
// place so that progress stays fifth in all five. The sixth argument differs: services in IFS and
// FILTER, the allocator in EMALLOC. What a form lacks goes on as nullptr, or 0 for hostData:
// FILTER called with hostData 7 passes services, 7, nullptr, while IFS passes services, 0,
// nullptr. Every line but the last needs its backslash, and a // comment inside would swallow the
// rest of the macro, because lines are joined before comments are removed.
#define QUORVEX_CONVERSION_EXPORTS(PLAIN, EXTRA, IFS, FILTER, EMALLOC)                                          \
    QUORVEX_EXPORT int16_t PLAIN(const char* input, const char* output, const char* format, const void*,          \
                                 ProgressCallback progress) {                                                     \
        return runConverter(input, output, format, nullptr, progress, nullptr, 0, nullptr);                      \
    }                                                                                                             \
    QUORVEX_EXPORT int16_t EXTRA(const char* input, const char* output, const char* format,                       \
                                 const char* const* extra, ProgressCallback progress) {                           \
        return runConverter(input, output, format, extra, progress, nullptr, 0, nullptr);                        \
    }                                                                                                             \
    QUORVEX_EXPORT int16_t IFS(const char* input, const char* output, const char* format, const char* const* extra, \
                               ProgressCallback progress, const HostFileServices* services) {                     \
        return runConverter(input, output, format, extra, progress, services, 0, nullptr);                       \
    }                                                                                                             \
    QUORVEX_EXPORT int16_t FILTER(const char* input, const char* output, const char* format,                      \
                                  const char* const* extra, ProgressCallback progress,                            \
                                  const HostFileServices* services, uint16_t hostData) {                          \
        return runConverter(input, output, format, extra, progress, services, hostData, nullptr);                \
    }                                                                                                             \
    QUORVEX_EXPORT int16_t EMALLOC(const char* input, const char* output, const char* format, const void*,        \
                                   ProgressCallback progress, HostAllocator allocator) {                          \
        return runConverter(input, output, format, nullptr, progress, nullptr, 0, allocator);                    \
    }

// Block streaming and FILTERRUN, the same in both libraries but for the block
// call: PUTQRNTEMPBLOCK in the writer, GETQRNTEMPBLOCK in the reader.
#define QUORVEX_STREAMING_EXPORTS                                                                                  \
    QUORVEX_EXPORT uint16_t STARTQRNCONVERTER(const char* input, const char* output, const char* format,           \
                                              const char* const* extra, const HostFileServices* services) {        \
        return startStreaming(input, output, format, extra, services);                                            \
    }                                                                                                             \
    QUORVEX_EXPORT int16_t STOPQRNCONVERTER(uint16_t instance) { return stopStreaming(instance); }               \
    QUORVEX_EXPORT int32_t FILTERRUN(const FilterRunHost* host, const char* document, const char* format) {       \
        return filterRun(host, document, format);                                                                 \
    }
