// Thin wrappers over the operating system: formatted text, time, dynamic
// libraries, sleeping, standard output and raw files.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "foundation/tez_internal.h"

extern "C" {

int32_t tez_platform_vsnprintf(char* buf, size_t size, const char* fmt, va_list args)
{
    // -1 covers null arguments, format errors and text that does not fit. With size 8, seven
    // characters return 7 and eight return -1, though the cut, terminated text is still in buf.
    if (!buf || !fmt) return -1;
    int n = std::vsnprintf(buf, size, fmt, args);
    if (n < 0 || static_cast<size_t>(n) >= size) return -1;
    return n;
}

int32_t tez_platform_snprintf(char* buf, size_t size, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int32_t n = tez_platform_vsnprintf(buf, size, fmt, args);
    va_end(args);
    return n;
}

int64_t tez_time(int64_t* out)
{
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (out) *out = now;
    return now;
}

void* tez_platform_dlopen(const char* filename)
{
    if (!filename) return nullptr;
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
    // module's symbols from serving other libraries' look-ups.
    return dlopen(filename, RTLD_NOW | RTLD_LOCAL);
}

void* tez_platform_dlsym(void* library, const char* name)
{
    if (!library || !name) return nullptr;
    return dlsym(library, name);
}

void tez_platform_dlclose(void* library)
{
    if (library) dlclose(library);
}

void tez_platform_sleep(uint32_t milliseconds)
{
    struct timespec rest;
    // 2500 ms becomes 2 s and 500000000 ns; nanosleep rejects a nanosecond part of a full second
    // or more.
    rest.tv_sec = milliseconds / 1000;
    rest.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // When a signal interrupts the sleep, nanosleep stores the remaining time in rest, so the loop
    // waits only for what is left.
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

int32_t tez_platform_log_info(const char* text)
{
    int n = std::printf("%s\n", text ? text : "");
    // Flushed per line so that output already logged survives a crash.
    std::fflush(stdout);
    return n;
}

int32_t tez_platform_log_debug(const char* text) { return tez_platform_log_info(text); }
int32_t tez_platform_log_warning(const char* text) { return tez_platform_log_info(text); }
int32_t tez_platform_log_error(const char* text) { return tez_platform_log_info(text); }

int32_t tez_platform_log_dump(const char* filename, const void* data, size_t size)
{
    if (!filename) return EINVAL;
    FILE* file = std::fopen(filename, "wb");
    if (!file) return errno;
    // data is not touched when size is 0, so an empty dump may pass null and still creates the
    // file.
    if (size) std::fwrite(data, 1, size, file);
    return std::fclose(file);
}

void tez_android_property_get(void) {}

}  // extern "C"
