// Profiler: named code sections timed in 1000 process-wide slots with the
// high-resolution performance counter, reported in milliseconds.
#include <cstring>
#include <ctime>

#include "foundation/tez_internal.h"
#include "foundation/tez_prof_internal.h"

namespace {

constexpr int32_t kSlots = 1000;
// Includes the terminator, so a label keeps at most 299 characters.
constexpr size_t kLabelBytes = 300;

// Process-wide, zero at load, unguarded.
int64_t g_start[kSlots];
// Times are stored in raw ticks and become milliseconds only in the report.
int64_t g_total[kSlots];
int64_t g_min[kSlots];
int64_t g_max[kSlots];
int32_t g_count[kSlots];
char g_label[kSlots][kLabelBytes];

// The performance counter: the monotonic clock in nanoseconds.
int64_t monotonic_ticks()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The tick source and its frequency describe one clock and must change together.
tez_prof_tick_fn g_now = monotonic_ticks;
int64_t g_frequency = 1000000000LL;

inline bool slot_valid(int32_t slot) { return slot >= 0 && slot < kSlots; }

// The order of the conversions must match the arguments write_report passes: slot, count, total,
// minimum, maximum, mean, label.
const char* const kSlotFormat =
    "[%3d] CALL_CNT(%5d) ACC_TIME(%9.3f), MIN(%9.3f), MAX(%9.3f) AVG(%9.3fms) - %s";

// Calls a caller's log function with a format and its argument list.
void call_log(tez_log_func log, const char* fmt, ...)
{
    // tez_log_func takes a va_list, which only a variadic function can build from separate
    // arguments.
    va_list args;
    va_start(args, fmt);
    log(fmt, args);
    va_end(args);
}

// Report sinks: the info log level, or a caller's function called directly.
struct InfoSink {
    // Both sinks share this call shape, which lets write_report have a single body for either
    // destination.
    template <typename... Args>
    void operator()(const char* fmt, Args... args) const { tez_log_info(fmt, args...); }
};
struct FuncSink {
    tez_log_func log;
    template <typename... Args>
    void operator()(const char* fmt, Args... args) const { call_log(log, fmt, args...); }
};

template <typename Sink>
void write_report(const Sink& sink, const char* header, const char* footer)
{
    const int64_t f = g_frequency;
    sink("performance frequency(%lld)", static_cast<long long>(f));
    sink(header);
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        // Only completed sections count: a slot that was started but never stopped does not
        // appear.
        if (g_count[slot] == 0) continue;
        // Divided as doubles to keep fractions of a tick. At a frequency of 1000000000, 3000000
        // ticks print as 3.000 ms.
        double mean = static_cast<double>(g_total[slot]) / g_count[slot];
        sink(kSlotFormat, slot, g_count[slot], g_total[slot] * 1000.0 / f, g_min[slot] * 1000.0 / f,
             g_max[slot] * 1000.0 / f, mean * 1000.0 / f, static_cast<const char*>(g_label[slot]));
    }
    sink(footer);
}

}  // namespace

void tez_prof_set_tick_source(tez_prof_tick_fn now, int64_t frequency)
{
    // A null source restores the monotonic clock and ignores the frequency given. Ticks already
    // stored are not rescaled, so switch clocks before timing starts.
    g_now = now ? now : monotonic_ticks;
    g_frequency = now && frequency > 0 ? frequency : 1000000000LL;
}

int32_t tez_prof_set(int32_t slot)
{
    if (!slot_valid(slot)) return 0;
    // Clears the label as well, so it has to be given again afterwards.
    g_start[slot] = g_total[slot] = g_min[slot] = g_max[slot] = 0;
    g_count[slot] = 0;
    g_label[slot][0] = '\0';
    return 0;
}

int32_t tez_prof_go(int32_t slot)
{
    if (!slot_valid(slot)) return 0;
    g_start[slot] = g_now();
    return 0;
}

int32_t tez_prof_go_label(int32_t slot, const char* label)
{
    if (!slot_valid(slot)) return 0;
    if (label) {
        // The bounded length leaves room for the terminator. A null label keeps the slot's
        // previous one.
        size_t n = strnlen(label, kLabelBytes - 1);
        std::memcpy(g_label[slot], label, n);
        g_label[slot][n] = '\0';
    }
    // Read after the label is copied, so that the copying is not part of the measured time.
    g_start[slot] = g_now();
    return 0;
}

int32_t tez_prof_stop(int32_t slot)
{
    if (!slot_valid(slot)) return 0;
    // Each stop needs its own go, because the start is reset to 0 below and a second stop would
    // measure from there.
    int64_t d = g_now() - g_start[slot];
    g_total[slot] += d;
    g_start[slot] = 0;
    // Zero stands for no minimum yet. Durations of 40, 25 and 60 ticks leave minimum 25, maximum
    // 60 and total 125.
    if (g_min[slot] == 0 || d < g_min[slot]) g_min[slot] = d;
    if (d > g_max[slot]) g_max[slot] = d;
    return ++g_count[slot];
}

int32_t tez_prof_print(void)
{
    write_report(InfoSink{}, "================= prof =================", "========================================");
    return 0;
}

int32_t tez_prof_print_logfunc(tez_log_func log)
{
    if (!log) return 0;
    // Calls log directly, so this report appears even while the log switch is off, unlike
    // tez_prof_print.
    write_report(FuncSink{log}, "================= prof log func =================",
                 "=================================================");
    return 0;
}
