// Read-only trigonometry tables of the integer math toolbox. Engines read
// them directly in their inner loops (rotated window sampling, tracking), so
// they are plain arrays with fixed layouts.
#ifndef TEZ_FOUNDATION_MATH_TABLES_H
#define TEZ_FOUNDATION_MATH_TABLES_H

#include <stdint.h>

// Quarter-wave cosine in 16.16: entry a = 65536 * cos(a deg) truncated,
// a = 0..90, with entry 60 being 32767.
extern const int32_t tez_math_cos_table[91];
// An identical second copy, read by tez_math_cos_tiny / tez_math_sin_tiny
// and by tez_warp_rotation_degree.
extern const int32_t tez_math_cos_table_tiny[91];

// 5-degree steps in Q10, k = -36..36 stored at index k + 36:
// round(1024 * cos(5k deg)) and round(1024 * sin(5k deg)).
#define TEZ_MATH_5DEG_MIN (-36)
#define TEZ_MATH_5DEG_MAX 36
extern const int32_t tez_math_cos5_q10[73];
extern const int32_t tez_math_sin5_q10[73];

// round(1024 * tan(a deg)) for a = 0..89; entry 90 is INT32_MAX.
extern const int32_t tez_math_tan_table[91];

// Entries of the 5-degree tables by step k (-36..36).
static inline int32_t tez_math_cos5(int32_t k) { return tez_math_cos5_q10[k + 36]; }
static inline int32_t tez_math_sin5(int32_t k) { return tez_math_sin5_q10[k + 36]; }

// An angle in whole degrees reduced to 0..359 (mathematical remainder).
static inline int32_t tez_math_normalize_degrees(int32_t degrees)
{
    int32_t a = degrees % 360;
    return a < 0 ? a + 360 : a;
}

// 16.16 cosine and sine of a whole-degree angle from a quarter-wave table.
static inline int32_t tez_math_cos_from(const int32_t* q, int32_t degrees)
{
    int32_t a = tez_math_normalize_degrees(degrees);
    if (a <= 90) return q[a];
    if (a <= 180) return -q[180 - a];
    if (a <= 270) return -q[a - 180];
    return q[360 - a];
}

static inline int32_t tez_math_sin_from(const int32_t* q, int32_t degrees)
{
    int32_t a = tez_math_normalize_degrees(degrees);
    if (a <= 90) return q[90 - a];
    if (a <= 180) return q[a - 90];
    if (a <= 270) return -q[270 - a];
    return -q[a - 270];
}

#endif
