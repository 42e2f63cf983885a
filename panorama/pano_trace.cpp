/*
 * Formats a printf-style message in a fixed stack buffer and passes it, prefixed with the call
 * site if given, to the debug log.
 */
#include "panorama/pano_trace.h"

#include <cstdarg>
#include <cstdio>

#include "tez.h"

int32_t panorama_debug_trace(const char* function, int32_t line, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format ? format : "", args);
    va_end(args);
    return function ? tez_log_debug("[%s:%d] %s\n", function, line, text) : tez_log_debug("%s\n", text);
}
