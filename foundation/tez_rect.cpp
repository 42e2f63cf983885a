// Points and rectangles; right and bottom are exclusive.
#include <algorithm>

#include "foundation/tez_internal.h"

namespace {

// Wrapping 32-bit arithmetic, as the integer forms are defined, without
// signed-overflow traps.
inline int32_t wrap_sub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t wrap_add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
// The low 32 bits of a product are the same for signed and unsigned factors, so negative inputs
// come out right: -3 times 4 gives -12.
inline int32_t wrap_mul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }

}  // namespace

int32_t tez_point_dist(const tez_point* a, const tez_point* b)
{
    if (!a || !b) return 0;
    // A negative difference becomes a large unsigned value, but its square is right modulo 2^32:
    // -3 still contributes 9. The result holds only while the sum of both squares stays below
    // 2^32.
    uint32_t dx = static_cast<uint32_t>(a->x) - static_cast<uint32_t>(b->x);
    uint32_t dy = static_cast<uint32_t>(a->y) - static_cast<uint32_t>(b->y);
    return tez_math_sqrt(dx * dx + dy * dy);
}

void tez_point_rotate(tez_point* out, const tez_point* point, const tez_point* pivot, int32_t degrees)
{
    if (!out || !point || !pivot) return;
    int64_t dx = static_cast<int64_t>(point->x) - pivot->x;
    // Taken as pivot minus point, so that y points up in the rotation; the last line flips it
    // back. With y growing downwards, positive degrees turn counter-clockwise: a quarter turn
    // takes (10, 0) about the origin to (0, -10).
    int64_t dy = static_cast<int64_t>(pivot->y) - point->y;
    int64_t cs = tez_math_cosi16_d(degrees);
    int64_t sn = tez_math_sini16_d(degrees);
    // 64-bit products: equal to the 32-bit form wherever that one fits.
    int64_t rx = (cs * dx - sn * dy) >> 16;
    int64_t ry = (sn * dx + cs * dy) >> 16;
    out->x = static_cast<int32_t>(pivot->x + rx);
    out->y = static_cast<int32_t>(pivot->y - ry);
}

tez_bool tez_point_inside_rect(const tez_point* p, const tez_rect* r)
{
    if (!p || !r) return tez_false;
    return p->x >= r->left && p->x < r->right && p->y >= r->top && p->y < r->bottom ? tez_true : tez_false;
}

tez_bool tez_rect_is_intersecting(const tez_rect* a, const tez_rect* b)
{
    if (!a || !b) return tez_false;
    // Edges that only touch do not intersect, because right and bottom are exclusive: a right of
    // 10 and a left of 10 share no column.
    if (b->left >= a->right || a->left >= b->right || b->top >= a->bottom || a->top >= b->bottom) return tez_false;
    return tez_true;
}

int32_t tez_rect_get_area(const tez_rect* r)
{
    if (!r) return tez_err_invalid_argument;
    return wrap_mul(wrap_sub(r->bottom, r->top), wrap_sub(r->right, r->left));
}

tez_err tez_rect_get_intersecting_rect(const tez_rect* a, const tez_rect* b, tez_rect* out)
{
    if (!a || !b || !out) return tez_err_invalid_argument;
    // Disjoint inputs still succeed but give an inverted result: 0..10 and 20..30 yield left 20
    // and right 10. The local copy lets out be the same object as a or b.
    tez_rect r = {std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
                  std::min(a->bottom, b->bottom)};
    *out = r;
    return tez_success;
}

int32_t tez_rect_get_intersecting_area(const tez_rect* a, const tez_rect* b)
{
    // Checked here because the helper's error code is not looked at below, and a failure there
    // would leave r unset.
    if (!a || !b) return tez_err_invalid_argument;
    tez_rect r;
    tez_rect_get_intersecting_rect(a, b, &r);
    return tez_rect_get_area(&r);
}

tez_err tez_rect_get_bounding_rect(const tez_rect* a, const tez_rect* b, tez_rect* out)
{
    if (!a || !b || !out) return tez_err_invalid_argument;
    tez_rect r = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                  std::max(a->bottom, b->bottom)};
    *out = r;
    return tez_success;
}

tez_err tez_rect_move(tez_rect* r, int32_t dx, int32_t dy)
{
    if (!r) return tez_err_invalid_argument;
    // Both edges of an axis shift by the same wrapped amount, so width and height are kept modulo
    // 2^32.
    r->left = wrap_add(r->left, dx);
    r->right = wrap_add(r->right, dx);
    r->top = wrap_add(r->top, dy);
    r->bottom = wrap_add(r->bottom, dy);
    return tez_success;
}

tez_err tez_rect_clip(tez_rect* r, const tez_rect* bound)
{
    if (!r || !bound) return tez_err_invalid_argument;
    tez_rect c;
    tez_rect_get_intersecting_rect(r, bound, &c);
    // Only inverted results collapse to zeros. Clipping 0..10 to 10..20 leaves an empty span at
    // 10, which keeps its position.
    if (c.left > c.right || c.top > c.bottom) c = tez_rect{0, 0, 0, 0};
    *r = c;
    return tez_success;
}

void tez_rect_scale(tez_rect* out, const tez_rect* in, uint32_t num, uint32_t den)
{
    // A zero denominator leaves out unchanged instead of dividing by zero.
    if (!out || !in || den == 0) return;
    // Multiplies before dividing and truncates: 7 scaled by 3/2 gives 10. Exact for non-negative v
    // while v * num stays below 2^32.
    auto scale = [num, den](int32_t v) {
        return static_cast<int32_t>(static_cast<uint32_t>(v) * num / den);
    };
    tez_rect r = {scale(in->left), scale(in->top), scale(in->right), scale(in->bottom)};
    *out = r;
}

tez_err tez_rect_rotate(tez_rect* out, const tez_rect* in, const tez_point* pivot, int32_t degrees)
{
    if (!out || !in || !pivot) return tez_err_invalid_argument;
    // Only the centre is rotated. The 64-bit sums keep left + right from overflowing before they
    // are halved.
    tez_point m = {static_cast<int32_t>((static_cast<int64_t>(in->left) + in->right) >> 1),
                   static_cast<int32_t>((static_cast<int64_t>(in->top) + in->bottom) >> 1)};
    tez_point rotated;
    tez_point_rotate(&rotated, &m, pivot, degrees);
    // The result is an upright square whose half side comes from the width alone. {0, 0, 20, 10}
    // turned about its own centre (10, 5) has h = 10 and becomes {0, -5, 20, 15}.
    int32_t h = static_cast<int32_t>((static_cast<int64_t>(in->right) - in->left) >> 1);
    tez_rect r = {wrap_sub(rotated.x, h), wrap_sub(rotated.y, h), wrap_add(rotated.x, h), wrap_add(rotated.y, h)};
    *out = r;
    return tez_success;
}
