// Status names, four-level logging with a process-wide switch and callbacks,
// the failure-log lines and the raw data dump.
#include <cstdio>
#include <cstring>

#include "foundation/tez_internal.h"

namespace {

// Process-wide, unguarded: callers serialise changes themselves.
int32_t g_log_switch = 1;
// A null callback sends its level to the platform writer. The four are independent, so a program
// can capture errors and leave the rest on standard output.
tez_log_func g_log_debug = nullptr;
tez_log_func g_log_info = nullptr;
tez_log_func g_log_warning = nullptr;
tez_log_func g_log_error = nullptr;

// Equals the length of the "D] " style prefixes defined below. log_line copies exactly this many
// bytes, so a longer prefix would be cut.
constexpr size_t kPrefixLength = 3;
constexpr size_t kMaxTextLength = 1021;
// Prefix, the longest text and the terminator: 1025 bytes, one more than a
// 1024-byte buffer holds, so the cut text never loses its last character.
constexpr size_t kLineBufferSize = kPrefixLength + kMaxTextLength + 1;

// Common path of the four level functions. The callback gets the raw format and argument list,
// without the level prefix, and its return value goes back to the caller unchanged; without a
// callback the result is that of write.
int32_t log_line(tez_log_func callback, const char* prefix, int32_t (*write)(const char*),
                 const char* fmt, va_list args)
{
    // Tested before the callback, so the switch silences external loggers as well as the platform
    // output.
    if (g_log_switch == 0) return 0;
    // Returning here matters: the callback may have consumed args, and a va_list cannot be walked
    // a second time without va_copy.
    if (callback) return callback(fmt, args);
    char line[kLineBufferSize];
    // No terminator is copied. vsnprintf starts at offset 3 and ends the line itself, so even a
    // null format leaves a valid string holding just the prefix.
    std::memcpy(line, prefix, kPrefixLength);
    // vsnprintf cuts at size - 1 characters, which is exactly 1021 here.
    std::vsnprintf(line + kPrefixLength, kMaxTextLength + 1, fmt ? fmt : "", args);
    return write(line);
}

}  // namespace

extern "C" {

const char* tez_err_to_string(int32_t err)
{
    // The texts are literals, so callers must not free them. A status added elsewhere needs a case
    // here, or failure lines will show it as tez_err_unknown.
    switch (err) {
    case tez_success: return "tez_success";
    case tez_err_general: return "tez_err_general";
    case tez_err_not_supported: return "tez_err_not_supported";
    case tez_err_invalid_argument: return "tez_err_invalid_argument";
    case tez_err_out_of_bound: return "tez_err_out_of_bound";
    case tez_err_interrupted: return "tez_err_interrupted";
    case tez_err_invalid_status: return "tez_err_invalid_status";
    case tez_err_nomem: return "tez_err_nomem";
    case tez_err_database_full: return "tez_err_database_full";
    default: return "tez_err_unknown";
    }
}

// The level word is pasted into three names: the public function, its g_log_ callback and its
// tez_platform_log_ writer. All three must share the spelling. The result is held in a variable so
// that va_end runs before the return.
#define TEZ_DEFINE_LOG_LEVEL(level, prefix)                                         \
    int32_t tez_log_##level(const char* fmt, ...)                                   \
    {                                                                               \
        va_list args;                                                               \
        va_start(args, fmt);                                                        \
        int32_t result = log_line(g_log_##level, prefix, tez_platform_log_##level,  \
                                  fmt, args);                                       \
        va_end(args);                                                               \
        return result;                                                              \
    }

TEZ_DEFINE_LOG_LEVEL(debug, "D] ")
TEZ_DEFINE_LOG_LEVEL(info, "I] ")
TEZ_DEFINE_LOG_LEVEL(warning, "W] ")
TEZ_DEFINE_LOG_LEVEL(error, "E] ")
#undef TEZ_DEFINE_LOG_LEVEL

void tez_log_enable(void) { g_log_switch = 1; }
// Installed callbacks are kept, so enabling the log again resumes with the same receivers.
void tez_log_disable(void) { g_log_switch = 0; }

// Passing null returns the level to the platform writer.
void tez_log_set_external_debug(tez_log_func callback) { g_log_debug = callback; }
void tez_log_set_external_info(tez_log_func callback) { g_log_info = callback; }
void tez_log_set_external_warning(tez_log_func callback) { g_log_warning = callback; }
void tez_log_set_external_error(tez_log_func callback) { g_log_error = callback; }

// Merges rather than replaces: a config with only log_error set leaves the other three callbacks
// as they were. Clearing one takes the setter above with null.
tez_err tez_log_set_externals_from_config(const tez_config* config)
{
    if (!config) return tez_err_invalid_argument;
    if (config->log_debug) g_log_debug = config->log_debug;
    if (config->log_error) g_log_error = config->log_error;
    if (config->log_warning) g_log_warning = config->log_warning;
    if (config->log_info) g_log_info = config->log_info;
    return tez_success;
}

void tez_log_dump(int32_t tag, const void* data, int32_t size)
{
    // Dumps obey the same switch as text lines.
    if (g_log_switch == 0) return;
    // A negative size would become a huge size_t write.
    if (size < 0 || (size > 0 && !data)) return;
    char filename[1024];
    // Tag 7 with 640 bytes gives "7-640.raw". A later dump with the same tag and size overwrites
    // that file, because it is opened for writing from scratch.
    tez_platform_snprintf(filename, sizeof filename, "%d-%d.raw", tag, size);
    tez_platform_log_dump(filename, data, static_cast<size_t>(size));
}

void tez_log_print_library_information(void) {}

}  // extern "C"

// Returns buf so that the call can sit inside an argument list; the buffer must outlive the use of
// the result.
const char* tez_log_site_name(tez_log_site site, char* buf, int size)
{
    if (site.scope)
        tez_platform_snprintf(buf, static_cast<size_t>(size), "%s::%s", site.scope, site.func);
    else
        tez_platform_snprintf(buf, static_cast<size_t>(size), "%s", site.func);
    return buf;
}

void tez_log_exception(int32_t err, const char* from, tez_log_site site, int line)
{
    // Holds the site name until tez_log_error returns. This function only logs, so the caller
    // still has to return err itself.
    char name[256];
    tez_log_error("TEZ_EXCEPTION(%s) %s @ %s():%d", tez_err_to_string(err), from, tez_log_site_name(site, name, sizeof name),
                  line);
}

void tez_log_assert(const char* cond, tez_log_site site, int line)
{
    // Only a log line is produced and control returns to the caller. cond follows TEZ_ASSERT
    // directly, so "(n > 0)" reads "TEZ_ASSERT(n > 0) FAILED".
    char name[256];
    tez_log_error("TEZ_ASSERT%s FAILED @ %s():%d", cond, tez_log_site_name(site, name, sizeof name), line);
}
