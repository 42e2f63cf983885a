// The profiler's tick source, replaceable so that reports can be checked
// with known tick counts.
#ifndef TEZ_FOUNDATION_PROF_INTERNAL_H
#define TEZ_FOUNDATION_PROF_INTERNAL_H

#include <stdint.h>

typedef int64_t (*tez_prof_tick_fn)(void);

// Ticks come from `now` at `frequency` ticks per second; a null `now` puts
// back the monotonic clock (nanoseconds, 1e9 per second).
void tez_prof_set_tick_source(tez_prof_tick_fn now, int64_t frequency);

#endif
