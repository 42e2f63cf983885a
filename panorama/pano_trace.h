// The debug trace of the panorama engines and cores.
#ifndef TEZ_PANORAMA_PANO_TRACE_H
#define TEZ_PANORAMA_PANO_TRACE_H

#include <stdint.h>

// Writes "[function:line] text" (or just the text without a function) through
// the debug log level; the text is cut at 1023 characters.
int32_t panorama_debug_trace(const char* function, int32_t line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#define PANO_TRACE(...) panorama_debug_trace(__func__, __LINE__, __VA_ARGS__)

#endif
