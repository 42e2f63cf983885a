// Greedy SAD motion search: one pixel each way on each axis, then steps of two
// in the better direction while the cost falls, at most ten more per axis.
#include "panorama/motion_estimate.h"

#include <cstdlib>

namespace {

constexpr int kMaxSteps = 10;

inline int32_t clamp_index(int32_t v, int32_t n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); }

// Costs at a shift along one axis; the other axis stays at 0.
struct axis_cost_t {
    const uint8_t* prev;
    const uint8_t* cur;
    int32_t width, height;
    motion_window_t win;
    bool horizontal;
    uint32_t operator()(int32_t shift) const
    {
        return horizontal ? motion_estimate_sad(prev, cur, width, height, win, shift, 0)
                          : motion_estimate_sad(prev, cur, width, height, win, 0, shift);
    }
};

// From the start direction d with cost `best`, keep stepping by 2d while the
// cost strictly falls.
int32_t motion_search_axis(const axis_cost_t& cost, int32_t d, uint32_t best)
{
    if (d == 0) return 0;
    int32_t c = d;
    for (int i = 0; i < kMaxSteps; ++i) {
        int32_t next = c + 2 * d;
        uint32_t s = cost(next);
        if (s >= best) break;
        c = next;
        best = s;
    }
    return c;
}

}  // namespace

motion_window_t motion_estimate_window(int32_t width, int32_t height)
{
    int32_t ex = static_cast<int32_t>((230 * static_cast<int64_t>(width)) >> 9);
    int32_t ey = static_cast<int32_t>((230 * static_cast<int64_t>(height)) >> 9);
    motion_window_t w;
    w.x0 = (width >> 1) - ex < 0 ? 0 : (width >> 1) - ex;
    w.x1 = (width >> 1) + ex < width - 1 ? (width >> 1) + ex : width - 1;
    w.y0 = (height >> 1) - ey < 0 ? 0 : (height >> 1) - ey;
    w.y1 = (height >> 1) + ey < height - 1 ? (height >> 1) + ey : height - 1;
    return w;
}

uint32_t motion_estimate_sad_scalar(const uint8_t* prev, const uint8_t* cur, int32_t width, int32_t height,
                                    const motion_window_t& win, int32_t dx, int32_t dy)
{
    uint32_t sum = 0;
    for (int32_t x = win.x0; x <= win.x1; ++x) {
        int32_t cx = clamp_index(x + dx, width);
        for (int32_t y = win.y0; y <= win.y1; ++y) {
            int32_t cy = clamp_index(y + dy, height);
            sum += static_cast<uint32_t>(
                std::abs(prev[static_cast<size_t>(y) * width + x] - cur[static_cast<size_t>(cy) * width + cx]));
        }
    }
    return sum;
}

#if TEZ_HAVE_SSE2
uint32_t motion_estimate_sad_sse2(const uint8_t* prev, const uint8_t* cur, int32_t width, int32_t height,
                                  const motion_window_t& win, int32_t dx, int32_t dy)
{
    // Columns whose shifted position lies inside the row; the rest read the
    // row's first or last pixel.
    int32_t in0 = win.x0 > -dx ? win.x0 : -dx;
    int32_t in1 = win.x1 < width - 1 - dx ? win.x1 : width - 1 - dx;
    uint32_t sum = 0;
    for (int32_t y = win.y0; y <= win.y1; ++y) {
        const uint8_t* p = prev + static_cast<size_t>(y) * width;
        const uint8_t* c = cur + static_cast<size_t>(clamp_index(y + dy, height)) * width;
        int32_t x = win.x0;
        for (; x <= win.x1 && x < in0; ++x) sum += static_cast<uint32_t>(std::abs(p[x] - c[0]));
        __m128i acc = _mm_setzero_si128();
        for (; x + 15 <= in1; x += 16) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x + dx));
            acc = _mm_add_epi64(acc, _mm_sad_epu8(a, b));
        }
        sum += static_cast<uint32_t>(_mm_cvtsi128_si32(acc)) + static_cast<uint32_t>(_mm_extract_epi16(acc, 4)) +
               (static_cast<uint32_t>(_mm_extract_epi16(acc, 5)) << 16);
        for (; x <= in1; ++x) sum += static_cast<uint32_t>(std::abs(p[x] - c[x + dx]));
        for (; x <= win.x1; ++x) sum += static_cast<uint32_t>(std::abs(p[x] - c[width - 1]));
    }
    return sum;
}
#endif

// Missing frames or an empty size measure no shift instead of reading
// nothing; missing out pointers get nothing.
void MotionEstimate(const uint8_t* prev, const uint8_t* cur, int32_t width, int32_t height, int32_t* dx,
                    int32_t* dy)
{
    if (!dx || !dy) return;
    if (!prev || !cur || width < 1 || height < 1) {
        *dx = *dy = 0;
        return;
    }
    motion_window_t win = motion_estimate_window(width, height);
    axis_cost_t horizontal{prev, cur, width, height, win, true};
    axis_cost_t vertical{prev, cur, width, height, win, false};
    uint32_t s0 = horizontal(0);
    uint32_t up = vertical(-1), down = vertical(1);
    uint32_t left = horizontal(-1), right = horizontal(1);

    // Ties between the two directions go to +1 (down, right).
    int32_t vd = 0, hd = 0;
    uint32_t vbest = s0, hbest = s0;
    if (up < down) {
        if (up < s0) vd = -1, vbest = up;
    } else if (down < s0) {
        vd = 1, vbest = down;
    }
    if (right <= left) {
        if (right < s0) hd = 1, hbest = right;
    } else if (left < s0) {
        hd = -1, hbest = left;
    }
    *dx = motion_search_axis(horizontal, hd, hbest);
    *dy = motion_search_axis(vertical, vd, vbest);
}
