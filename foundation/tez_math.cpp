// Integer trigonometry, arctangent and square root by table look-up, so
// that detectors and warps give the same results on every machine.
#include <cmath>
#include <cstdlib>

#include "foundation/tez_math_tables.h"
#include "foundation/tez_internal.h"

#define TEZ_MATH_COS_QUARTER_WAVE \
    65536, 65526, 65496, 65446, 65376, 65286, 65176, 65047, 64898, 64729, \
    64540, 64331, 64103, 63856, 63589, 63302, 62997, 62672, 62328, 61965, \
    61583, 61183, 60763, 60326, 59870, 59395, 58903, 58393, 57864, 57319, \
    56755, 56175, 55577, 54963, 54331, 53683, 53019, 52339, 51643, 50931, \
    50203, 49460, 48702, 47929, 47142, 46340, 45525, 44695, 43852, 42995, \
    42125, 41243, 40347, 39440, 38521, 37589, 36647, 35693, 34728, 33753, \
    32767, 31772, 30767, 29752, 28729, 27696, 26655, 25606, 24550, 23486, \
    22414, 21336, 20251, 19160, 18064, 16961, 15854, 14742, 13625, 12504, \
    11380, 10252, 9120, 7986, 6850, 5711, 4571, 3429, 2287, 1143, \
    0,

const int32_t tez_math_cos_table[91] = {TEZ_MATH_COS_QUARTER_WAVE};
const int32_t tez_math_cos_table_tiny[91] = {TEZ_MATH_COS_QUARTER_WAVE};

// k = -36 .. 36
const int32_t tez_math_cos5_q10[73] = {
    -1024, -1020, -1008, -989, -962, -928, -887, -839, -784, -724, -658, -587,
    -512, -433, -350, -265, -178, -89, 0, 89, 178, 265, 350, 433,
    512, 587, 658, 724, 784, 839, 887, 928, 962, 989, 1008, 1020,
    1024, 1020, 1008, 989, 962, 928, 887, 839, 784, 724, 658, 587,
    512, 433, 350, 265, 178, 89, 0, -89, -178, -265, -350, -433,
    -512, -587, -658, -724, -784, -839, -887, -928, -962, -989, -1008, -1020,
    -1024,
};

const int32_t tez_math_sin5_q10[73] = {
    0, -89, -178, -265, -350, -433, -512, -587, -658, -724, -784, -839,
    -887, -928, -962, -989, -1008, -1020, -1024, -1020, -1008, -989, -962, -928,
    -887, -839, -784, -724, -658, -587, -512, -433, -350, -265, -178, -89,
    0, 89, 178, 265, 350, 433, 512, 587, 658, 724, 784, 839,
    887, 928, 962, 989, 1008, 1020, 1024, 1020, 1008, 989, 962, 928,
    887, 839, 784, 724, 658, 587, 512, 433, 350, 265, 178, 89,
    0,
};

const int32_t tez_math_tan_table[91] = {
    0, 18, 36, 54, 72, 90, 108, 126, 144, 162,
    181, 199, 218, 236, 255, 274, 294, 313, 333, 353,
    373, 393, 414, 435, 456, 477, 499, 522, 544, 568,
    591, 615, 640, 665, 691, 717, 744, 772, 800, 829,
    859, 890, 922, 955, 989, 1024, 1060, 1098, 1137, 1178,
    1220, 1265, 1311, 1359, 1409, 1462, 1518, 1577, 1639, 1704,
    1774, 1847, 1926, 2010, 2100, 2196, 2300, 2412, 2534, 2668,
    2813, 2974, 3152, 3349, 3571, 3822, 4107, 4435, 4818, 5268,
    5807, 6465, 7286, 8340, 9743, 11704, 14644, 19539, 29324, 58665,
    2147483647,
};

int32_t tez_math_cosi16_d(int32_t degrees) { return tez_math_cos_from(tez_math_cos_table, degrees); }
int32_t tez_math_sini16_d(int32_t degrees) { return tez_math_sin_from(tez_math_cos_table, degrees); }
int32_t tez_math_cos_tiny(int32_t degrees) { return tez_math_cos_from(tez_math_cos_table_tiny, degrees); }
int32_t tez_math_sin_tiny(int32_t degrees) { return tez_math_sin_from(tez_math_cos_table_tiny, degrees); }

double tez_math_cos(double radians) { return std::cos(radians); }
double tez_math_sin(double radians) { return std::sin(radians); }

namespace {

// The last probe of a binary search for the ratio r (Q10) in the tangent
// table; a ratio between two entries may give either neighbour.
int32_t arctan_first_quadrant(int32_t r)
{
    int32_t lo = 0, hi = 90, mid = 0;
    while (lo <= hi) {
        mid = (lo + hi) / 2;
        if (r < tez_math_tan_table[mid]) hi = mid - 1;
        else if (r > tez_math_tan_table[mid]) lo = mid + 1;
        else break;
    }
    return mid;
}

}  // namespace

int32_t tez_math_arctan(int32_t y, int32_t x)
{
    // 64-bit magnitudes: the same results wherever the 32-bit forms fit, and
    // no overflow at the ends of the i32 range.
    int64_t ay = std::llabs(static_cast<int64_t>(y));
    int64_t ax = std::llabs(static_cast<int64_t>(x));
    if (x == 0 || ay > 58 * ax) return y < 0 ? -90 : 90;
    int32_t r = static_cast<int32_t>((ay * 1024) / ax);  // at most 58 * 1024 + 1023
    int32_t a = arctan_first_quadrant(r);
    if (x > 0) return y >= 0 ? a : -a;
    return y >= 0 ? 180 - a : a - 180;
}

int32_t tez_math_sqrt(uint32_t n)
{
    if (n <= 2) return 1;
    // The Newton sum x + n / x + 1 is kept in 64 bits: near the top of the
    // u32 range it would wrap (and could reach a division by zero).
    uint64_t x = 1;
    for (;;) {
        uint64_t next = (x + n / x + 1) >> 1;
        uint64_t diff = next > x ? next - x : x - next;
        x = next;
        if (diff <= 1) break;
    }
    return static_cast<int32_t>(x);
}
