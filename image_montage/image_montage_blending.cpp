// MVC blending: quadtree samples of the cut region, the mean-value membrane at
// each sample, linear interpolation in between, and the composition.
#include "image_montage/image_montage_blending.h"

#include <cmath>
#include <cstring>

#include "foundation/tez_internal.h"

namespace {

// Pastes a cropped picture into a main one, adding a smooth colour correction spread inwards from
// the differences stored along the crop's outline. Blending drives the steps on one
// MVCMembraneInfo, and their order matters: build the cell levels, clear those off the interior,
// move samples to their cells' outer corners, compute the membrane at the samples, interpolate
// between them, compose. In levels, a positive value marks a sample, 0 one that is undecided or
// cleared, and -1 no sample. In the mask, 1 is interior, 0 boundary and -1 outside. Membrane
// values are colour offsets times 128, three per pixel.
constexpr int32_t kRightAngle = 3217;  // pi / 2 in 1/2048 rad
constexpr int32_t kAcceptC = 2048;     // C x 2048 >= D x 179: about 5 degrees or more
constexpr int32_t kAcceptD = 179;

// Three fixed-point tables: atan takes a ratio in 1/2048 and gives 1/2048 rad, tanhalf takes an
// angle in 1/2048 rad and gives 1/4096, and sqrt gives 1/1024. The sizes here must agree with the
// index ranges in angle_of, MVC_MembraneAt and vector_length.
mvc_tables_t make_tables()
{
    mvc_tables_t t;
    const double pi = std::acos(-1.0);
    for (int32_t i = 0; i <= 2048; ++i) t.atan[i] = static_cast<int32_t>(std::lround(2048.0 * std::atan(i / 2048.0)));
    // The index is the whole angle, but the tangent is that of its half, hence the 4 in the
    // divisor: the last entry, at a right angle, is tan(pi / 4), or 4096.
    for (int32_t i = 0; i <= kRightAngle; ++i)
        t.tanhalf[i] = static_cast<int32_t>(std::lround(4096.0 * std::tan(i * pi / (4.0 * kRightAngle))));
    for (int32_t i = 0; i <= 2500; ++i) t.sqrt[i] = static_cast<int32_t>(std::lround(1024.0 * std::sqrt(double(i))));
    return t;
}

// The box of the cut region, with reads and writes kept inside it: quadtree
// cells at the box's right and bottom edges may reach past it.
struct box_view {
    int32_t w;
    int32_t h;
    bool contains(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < w && y < h; }
    size_t at(int32_t x, int32_t y) const { return static_cast<size_t>(y) * w + x; }
};

box_view box_of(const MVCMembraneInfo* ctx) { return {ctx->boundary->width, ctx->boundary->height}; }

// Outside the box this gives -1, which equals neither 0 nor a real level, so callers can probe
// cells hanging over the edge without counting or filling them.
int32_t level_at(const MVCMembraneInfo* ctx, const box_view& b, int64_t x, int64_t y)
{
    return b.contains(x, y) ? ctx->levels[b.at(static_cast<int32_t>(x), static_cast<int32_t>(y))] : -1;
}

void set_level(MVCMembraneInfo* ctx, const box_view& b, int64_t x, int64_t y, int32_t v)
{
    if (b.contains(x, y)) ctx->levels[b.at(static_cast<int32_t>(x), static_cast<int32_t>(y))] = v;
}

// The side of the cell that a sample of this level stands for: 1 at level 1, 2 at level 2, 4 at
// level 3. It is even from level 2 up, and the scans in steps of 2 depend on that.
int32_t cell_side(int32_t level) { return int32_t{1} << (level - 1); }

// Level 1: every block of 2 x 2 (1 x 2, 2 x 1 or 1 x 1 at odd edges) that holds a
// boundary point becomes four samples; any other keeps its top-left undecided.
void build_first_level(MVCMembraneInfo* ctx, const box_view& b)
{
    const int32_t* mask = ctx->boundary->mask;
    for (int32_t y0 = 0; y0 < b.h; y0 += 2)
        for (int32_t x0 = 0; x0 < b.w; x0 += 2) {
            const int32_t bw = b.w - x0 < 2 ? 1 : 2, bh = b.h - y0 < 2 ? 1 : 2;
            bool boundary = false;
            for (int32_t y = y0; y < y0 + bh; ++y)
                for (int32_t x = x0; x < x0 + bw; ++x) boundary = boundary || mask[b.at(x, y)] == 0;
            if (!boundary) {
                // A 0 offers the block to build_level for merging; its other pixels keep the -1
                // set by MVCSample_BuildLevels.
                ctx->levels[b.at(x0, y0)] = 0;
                continue;
            }
            for (int32_t y = y0; y < y0 + bh; ++y)
                for (int32_t x = x0; x < x0 + bw; ++x) ctx->levels[b.at(x, y)] = 1;
        }
}

// Counts the blocks of side S that have both halves at least partly inside n; a remainder of s or
// less is left to the settling step. With S = 4 and s = 2, n = 11 gives 3 blocks, while n = 10
// gives 2 and leaves a strip at 8.
int32_t block_count(int32_t n, int32_t S, int32_t s) { return n / S + (n - (n / S) * S > s ? 1 : 0); }

// One level L >= 2; true when some block merged.
bool build_level(MVCMembraneInfo* ctx, const box_view& b, int32_t L)
{
    // S is the side of the block being tried and s the side of its four quarters, whose top-left
    // pixels hold the state left by the level before.
    const int64_t S = int64_t{1} << L, s = S >> 1;
    const int32_t cols = block_count(b.w, static_cast<int32_t>(S), static_cast<int32_t>(s));
    const int32_t rows = block_count(b.h, static_cast<int32_t>(S), static_cast<int32_t>(s));
    bool merged = false;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) {
            const int64_t cx[4] = {c * S, c * S + s, c * S, c * S + s};
            const int64_t cy[4] = {r * S, r * S, r * S + s, r * S + s};
            int32_t zeros = 0;
            for (int32_t k = 0; k < 4; ++k) zeros += level_at(ctx, b, cx[k], cy[k]) == 0;
            if (zeros == 0) continue;
            // Four undecided quarters become one larger undecided block: the top-left 0 stays for
            // the next level and the other three stop being samples.
            if (zeros == 4) {
                for (int32_t k = 1; k < 4; ++k) set_level(ctx, b, cx[k], cy[k], -1);
                merged = true;
                continue;
            }
            // A mixed block cannot grow, so its undecided quarters are fixed at L, whose cell side
            // is exactly the quarter's side s.
            for (int32_t k = 0; k < 4; ++k)
                if (level_at(ctx, b, cx[k], cy[k]) == 0) set_level(ctx, b, cx[k], cy[k], L);
        }
    const auto settle = [&](int64_t x, int64_t y) {
        if (level_at(ctx, b, x, y) == 0) set_level(ctx, b, x, y, L);
    };
    // Strips at the right and bottom no wider than s hold a single line of quarters and can never
    // form a full block, so their undecided samples are fixed at this level. Cells there may reach
    // past the box.
    const int64_t xt = cols * S, yt = rows * S;
    if (xt < b.w)
        for (int32_t r = 0; r < rows; ++r) {
            settle(xt, r * S);
            settle(xt, r * S + s);
        }
    if (yt < b.h) {
        for (int32_t c = 0; c < cols; ++c) {
            settle(c * S, yt);
            settle(c * S + s, yt);
        }
        if (xt < b.w) settle(xt, yt);
    }
    return merged;
}

// Moves the sample at (x, y) of level v > 1 to (nx, ny); a place outside the
// box leaves it where it is.
void move_sample(MVCMembraneInfo* ctx, const box_view& b, int32_t x, int32_t y, int64_t nx, int64_t ny)
{
    // The target lies in the sample's own cell, so a move does not overwrite another cell's
    // sample.
    if (!b.contains(nx, ny)) return;
    const int32_t v = ctx->levels[b.at(x, y)];
    ctx->levels[b.at(x, y)] = -1;
    ctx->levels[b.at(static_cast<int32_t>(nx), static_cast<int32_t>(ny))] = v;
}

// Samples at positions from..n (step 2) of a line copy move on by s - 1.
void normalize_line(int32_t* line, int32_t from, int32_t n)
{
    for (int32_t i = from; i < n;) {
        const int32_t v = line[i];
        // Samples above level 1 start on even places, so a step of 2 passes a level 1 block or a
        // cleared stretch without missing the next cell.
        if (v <= 1) {
            i += 2;
            continue;
        }
        const int32_t s = cell_side(v);
        // A cell cut off by the end of the line keeps its sample at the start, the same rule as in
        // move_sample.
        if (static_cast<int64_t>(i) + s - 1 < n) {
            line[i] = -1;
            line[i + s - 1] = v;
        }
        i += s;
    }
}

// Two vectors as the membrane sees them: D = |a . b| and C = |a x b|. They
// count when they are about 5 degrees or more apart: C x 2048 >= D x 179.
struct vector_pair {
    int64_t D;
    int64_t C;
    // Compares the tangent C / D with 179 / 2048 without dividing. A pair with a zero vector has C
    // = D = 0 and is accepted too.
    bool accepted() const { return C * kAcceptC >= D * kAcceptD; }
};

vector_pair pair_of(int64_t ax, int64_t ay, int64_t bx, int64_t by)
{
    const int64_t D = ax * bx + ay * by, C = ax * by - ay * bx;
    return {D < 0 ? -D : D, C < 0 ? -C : C};
}

// Truncating division, in 32 bits where both fit (the common case).
int64_t quotient(int64_t num, int64_t den)
{
    if (num <= INT32_MAX && den <= INT32_MAX)
        return static_cast<uint32_t>(num) / static_cast<uint32_t>(den);
    return num / den;
}

// The angle of a pair folded into 0 .. a right angle, in 1/2048 rad.
int32_t angle_of(const mvc_tables_t& t, const vector_pair& p)
{
    // This also catches C = D = 0, which would otherwise reach a division by zero below.
    if (p.D == 0) return kRightAngle;
    if (p.C == 0) return 0;
    if (p.D > p.C) return t.atan[quotient(p.C * 2048, p.D)];
    return kRightAngle - t.atan[quotient(p.D * 2048, p.C)];
}

// |d| in 1/1024: the table up to 2500, else 256 x the least v (1 .. 65536)
// whose square exceeds 16 q.
int64_t vector_length(const mvc_tables_t& t, int64_t dx, int64_t dy)
{
    const uint64_t q = static_cast<uint64_t>(dx * dx) + static_cast<uint64_t>(dy * dy);
    if (q <= 2500) return t.sqrt[q];
    if (q >= (uint64_t{1} << 28)) return 256 * int64_t{65536};  // 16 q >= 65536^2
    // The least such v, found from the square root and settled exactly.
    const uint64_t q16 = 16 * q;
    // The floating-point root is only a first guess; the two loops make the result the exact
    // integer bound.
    uint64_t v = static_cast<uint64_t>(std::sqrt(static_cast<double>(q16)));
    while (v > 1 && (v - 1) * (v - 1) > q16) --v;
    while (v * v <= q16) ++v;
    return 256 * static_cast<int64_t>(v < 65536 ? v : 65536);
}

// (a (s - k) + b k) / s, divided in single precision and truncated toward
// zero. The sums are formed in 64 bits: the same values wherever 32 bits hold
// them, and no wrap-round for the large cells of very large regions.
int32_t lerp_value(int32_t a, int32_t b, int32_t s, int32_t k)
{
    const int64_t sum = int64_t{a} * (s - k) + int64_t{b} * k;
    return static_cast<int32_t>(static_cast<float>(sum) / static_cast<float>(s));
}

int32_t* membrane_at(const MVCMembraneInfo* ctx, const box_view& b, int64_t x, int64_t y)
{
    return ctx->membrane + 3 * b.at(static_cast<int32_t>(x), static_cast<int32_t>(y));
}

// Fills the s - 1 points between (x, y) and the point s steps of (dx, dy) away.
void interpolate_line(MVCMembraneInfo* ctx, const box_view& b, int64_t x, int64_t y, int32_t dx, int32_t dy, int32_t s)
{
    // Both ends must already hold their values, and a line with an end outside the box is left
    // alone.
    const int64_t fx = x + static_cast<int64_t>(dx) * s, fy = y + static_cast<int64_t>(dy) * s;
    if (!b.contains(x, y) || !b.contains(fx, fy)) return;
    const int32_t* a = membrane_at(ctx, b, x, y);
    const int32_t* f = membrane_at(ctx, b, fx, fy);
    for (int32_t k = 1; k < s; ++k) {
        int32_t* p = membrane_at(ctx, b, x + int64_t{dx} * k, y + int64_t{dy} * k);
        for (int32_t c = 0; c < 3; ++c) p[c] = lerp_value(a[c], f[c], s, k);
    }
}

// Fills the inside of the cell whose sample is (x, y), reaching s towards
// (dx, dy), from its four edges.
void interpolate_cell(MVCMembraneInfo* ctx, const box_view& b, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t s)
{
    if (!b.contains(x + int64_t{dx} * s, y + int64_t{dy} * s)) return;
    const float twice = static_cast<float>(2 * s);
    for (int32_t j = 1; j < s; ++j) {
        const int32_t py = y + dy * j;
        const int32_t* vn = membrane_at(ctx, b, x, py);
        const int32_t* vf = membrane_at(ctx, b, x + dx * s, py);
        for (int32_t i = 1; i < s; ++i) {
            const int32_t px = x + dx * i;
            const int32_t* hn = membrane_at(ctx, b, px, y);
            const int32_t* hf = membrane_at(ctx, b, px, y + dy * s);
            int32_t* p = membrane_at(ctx, b, px, py);
            for (int32_t c = 0; c < 3; ++c) {
                const int64_t sum = int64_t{vn[c]} * (s - i) + int64_t{vf[c]} * i + int64_t{hn[c]} * (s - j) +
                                    int64_t{hf[c]} * j;
                p[c] = static_cast<int32_t>(static_cast<float>(sum) / twice);
            }
        }
    }
}

// The centre column (or row): samples before the centre reach forwards over
// their cell, skipping it; those after it, on every second place, backwards.
void interpolate_centre_line(MVCMembraneInfo* ctx, const box_view& b, bool column)
{
    const int32_t n = column ? b.h : b.w, centre = column ? ctx->center_y : ctx->center_x;
    const auto level = [&](int32_t i) {
        return column ? ctx->levels[b.at(ctx->center_x, i)] : ctx->levels[b.at(i, ctx->center_y)];
    };
    const auto fill = [&](int32_t i, int32_t dir, int32_t s) {
        if (column)
            interpolate_line(ctx, b, ctx->center_x, i, 0, dir, s);
        else
            interpolate_line(ctx, b, i, ctx->center_y, dir, 0, s);
    };
    // The last cell before the centre ends on the centre itself, so that point must already have
    // its membrane value.
    for (int32_t i = 0; i < centre;) {
        const int32_t v = level(i);
        if (v <= 1) {
            i += 2;
            continue;
        }
        fill(i, 1, cell_side(v));
        i += cell_side(v);
    }
    // This loop has to follow the one above. A sample moved to centre + s - 1 reaches back s steps
    // to centre - 1, a point the forward lines fill. Cell sides are even, so moved samples lie at
    // odd distances from the centre, which is where this loop looks.
    for (int32_t i = centre + 1; i < n; i += 2) {
        const int32_t v = level(i);
        if (v > 1) fill(i, -1, cell_side(v));
    }
}

// One quadrant: the cell edges level by level, then the cells' insides.
void interpolate_quadrant(MVCMembraneInfo* ctx, const box_view& b, bool left, bool upper)
{
    const int32_t cx = ctx->center_x, cy = ctx->center_y;
    // Cells reach from their outer corner towards the centre: rightwards in the left half,
    // leftwards in the right half, and likewise up and down.
    const int32_t dx = left ? 1 : -1, dy = upper ? 1 : -1;
    const int64_t x_end = left ? cx : b.w, y_end = upper ? cy : b.h;
    // The largest cells go first, because a small cell's edge may end part-way along a larger
    // cell's edge and needs the value there.
    for (int32_t L = ctx->num_levels; L >= 2; --L) {
        const int32_t s = cell_side(L);
        // On the far side the grid is shifted to match the moved samples: with s = 4, the cell
        // starting at cy has its sample at cy + 3.
        for (int64_t gy = upper ? 0 : cy - 1 + s; gy < y_end; gy += s)
            for (int64_t gx = left ? 0 : cx - 1 + s; gx < x_end; gx += s) {
                if (level_at(ctx, b, gx, gy) != L) continue;
                interpolate_line(ctx, b, gx, gy, dx, 0, s);
                interpolate_line(ctx, b, gx, gy, 0, dy, s);
            }
    }
    // The insides come after the edges of all levels, since a cell's far edges may belong to
    // neighbours of another level.
    for (int64_t y = upper ? 0 : cy + 1; y < y_end; y += 2)
        for (int64_t x = left ? 0 : cx + 1; x < x_end; x += 2) {
            const int32_t v = level_at(ctx, b, x, y);
            if (v > 1)
                interpolate_cell(ctx, b, static_cast<int32_t>(x), static_cast<int32_t>(y), dx, dy, cell_side(v));
        }
}

}  // namespace

int64_t MVC_VectorLength(int64_t dx, int64_t dy) { return vector_length(mvc_tables(), dx, dy); }

const mvc_tables_t& mvc_tables()
{
    // The language runs this initialiser once, on the first call, even if several threads arrive
    // together; afterwards the tables are only read.
    static const mvc_tables_t tables = make_tables();
    return tables;
}

// Allocates ctx->levels, replacing an earlier buffer, and sets num_levels and the centre. The
// buffer stays with ctx even when the centre is refused, so the caller must free it in that case
// too.
int32_t MVCSample_BuildLevels(MVCMembraneInfo* ctx)
{
    if (!ctx || !ctx->boundary || !ctx->boundary->mask) return tez_err_invalid_argument;
    const box_view b = box_of(ctx);
    if (b.w < 1 || b.h < 1) return tez_err_invalid_argument;
    tez_free(ctx->levels);
    ctx->levels = static_cast<int32_t*>(tez_malloc(sizeof(int32_t) * static_cast<size_t>(b.w) * b.h));
    if (!ctx->levels) return tez_err_nomem;
    for (size_t i = 0; i < static_cast<size_t>(b.w) * b.h; ++i) ctx->levels[i] = -1;

    build_first_level(ctx, b);
    int32_t L = 2;
    while (build_level(ctx, b, L)) ++L;
    // The loop stops at the first level that merges nothing. That level has also fixed all
    // remaining undecided samples, so no 0 is left and L is the highest level in use.
    ctx->num_levels = L;
    const int64_t sc = int64_t{1} << (L - 1);
    // Half the width, rounded to a multiple of the largest cell side sc, so that cells of all
    // levels line up with the centre lines. For w = 100 and sc = 16: 800 / 16 = 50, (50 + 8) >> 4
    // = 3, and the centre is 48. As sc is at least 2, the centre is even.
    ctx->center_x = static_cast<int32_t>(((8 * int64_t{b.w} / sc + 8) >> 4) * sc);
    ctx->center_y = static_cast<int32_t>(((8 * int64_t{b.h} / sc + 8) >> 4) * sc);
    // A centre on the box's far edge would lie outside it, like one outside the region.
    if (!b.contains(ctx->center_x, ctx->center_y) || ctx->boundary->mask[b.at(ctx->center_x, ctx->center_y)] == -1)
        return tez_err_not_supported;
    return tez_success;
}

// Moves samples from their cell's top-left pixel to the corner farthest from the centre: top
// right, bottom left or bottom right by quadrant, while the upper left needs no move. The
// interpolation relies on this layout.
int32_t MVCSample_NormalizeLevels(MVCMembraneInfo* ctx)
{
    if (!ctx || !ctx->boundary || !ctx->levels) return tez_err_invalid_argument;
    const box_view b = box_of(ctx);
    const int32_t cx = ctx->center_x, cy = ctx->center_y;
    if (b.w < 1 || b.h < 1 || !b.contains(cx, cy)) return tez_err_invalid_argument;
    int32_t* row = static_cast<int32_t*>(tez_malloc(sizeof(int32_t) * b.w));
    int32_t* col = static_cast<int32_t*>(tez_malloc(sizeof(int32_t) * b.h));
    if (!row || !col) {
        tez_free(row);
        tez_free(col);
        return tez_err_invalid_argument;
    }
    // The centre lines are copied before the scans, which move their samples away into the
    // quadrants. Written back afterwards, such a sample serves twice: on the centre line and at
    // its cell's outer corner.
    std::memcpy(row, ctx->levels + b.at(0, cy), sizeof(int32_t) * b.w);
    for (int32_t y = 0; y < b.h; ++y) col[y] = ctx->levels[b.at(cx, y)];
    // Kept apart because normalising either copy can move the centre's sample off its place, and
    // the centre lines need a value there.
    const int32_t centre = ctx->levels[b.at(cx, cy)];

    normalize_line(row, cx, b.w);
    normalize_line(col, cy, b.h);

    const auto scan_row = [&](int32_t y, int32_t from, int32_t to, int32_t mx, int32_t my) {
        for (int32_t x = from; x < to;) {
            const int32_t v = ctx->levels[b.at(x, y)];
            if (v <= 1) {
                x += 2;
                continue;
            }
            const int32_t s = cell_side(v);
            // The move is by s - 1, an odd distance, so a moved sample lands between the even
            // places these scans visit and is not moved a second time.
            move_sample(ctx, b, x, y, x + int64_t{mx} * (s - 1), y + int64_t{my} * (s - 1));
            x += s;
        }
    };
    for (int32_t y = 0; y < cy; y += 2) scan_row(y, cx, b.w, 1, 0);
    for (int32_t y = cy; y < b.h; y += 2) {
        scan_row(y, 0, cx, 0, 1);
        scan_row(y, cx, b.w, 1, 1);
    }

    // The lines go back after the scans, and the centre last, since both copies cover it.
    std::memcpy(ctx->levels + b.at(0, cy), row, sizeof(int32_t) * b.w);
    for (int32_t y = 0; y < b.h; ++y) ctx->levels[b.at(cx, y)] = col[y];
    ctx->levels[b.at(cx, cy)] = centre;
    tez_free(row);
    tez_free(col);
    return tez_success;
}

// Takes a weighted mean of the outline's differences as seen from (px, py). A point's weight is
// the sum of the half-angle tangents to its accepted neighbours, divided by its distance. The
// pixel must not coincide with an outline point used in the walk, since that distance would be 0.
void MVC_MembraneAt(const MVCBoundaryInfo* boundary, int32_t px, int32_t py, int32_t out[3])
{
    const mvc_tables_t& t = mvc_tables();
    const int32_t n = boundary->num_points;
    const int32_t* pts = boundary->points;
    const auto dx = [&](int32_t k) { return int64_t{pts[2 * k]} - px; };
    const auto dy = [&](int32_t k) { return int64_t{pts[2 * k + 1]} - py; };
    const auto pair = [&](int32_t a, int32_t c) { return pair_of(dx(a), dy(a), dx(c), dy(c)); };

    // Point 0's preceding neighbour is sought backwards from the end of the list, as the outline
    // is closed; if none is far enough apart in angle, its tangent counts as 0.
    int64_t t_prev = 0;
    for (int32_t j = n - 1; j >= 1; --j) {
        const vector_pair p = pair(0, j);
        if (p.accepted()) {
            t_prev = t.tanhalf[angle_of(t, p)];
            break;
        }
    }
    // Wider sums than the 32 bits the weights were made for, so that long
    // outlines and near points cannot wrap round.
    int64_t w_sum = 0, acc[3] = {0, 0, 0};
    for (int32_t r = 0;;) {
        const int64_t rx = dx(r), ry = dy(r);
        int32_t k = r + 1;
        vector_pair p{0, 0};
        // Points too close in angle to the current one are skipped and get no weight, so the walk
        // jumps from r to the next accepted k.
        for (; k < n; ++k) {
            p = pair_of(rx, ry, dx(k), dy(k));
            if (p.accepted()) break;
        }
        // Once no later point is accepted the walk ends, and the current point adds nothing to the
        // sums.
        if (k >= n) break;
        const int64_t t_next = t.tanhalf[angle_of(t, p)];
        const int64_t w = ((t_prev + t_next) * 32768) / vector_length(t, rx, ry);
        w_sum += w;
        for (int32_t c = 0; c < 3; ++c) acc[c] += boundary->diffs[3 * r + c] * w;
        t_prev = t_next;
        r = k;
    }
    // Dividing by the weights' sum over 128 leaves the mean times 128. With w_sum = 12800 and a
    // difference of 10 throughout, acc is 128000 and the result 128000 / 100 = 1280. A sum below
    // 128 would give a zero divisor, so the result is then 0.
    const int64_t w7 = w_sum >> 7;
    for (int32_t c = 0; c < 3; ++c) out[c] = w7 ? static_cast<int32_t>(acc[c] / w7) : 0;
}

// Needs the final positions from MVCSample_NormalizeLevels, as values are computed where the
// samples lie now. ctx owns the new buffer, which starts at zero, so pixels that get no value add
// no correction.
int32_t MVC_ComputeMembrane(MVCMembraneInfo* ctx)
{
    if (!ctx || !ctx->boundary || !ctx->levels) return tez_err_invalid_argument;
    const MVCBoundaryInfo* bi = ctx->boundary;
    if (bi->x < 0 || bi->y < 0 || bi->width < 1 || bi->height < 1 || bi->num_points < 4 || !bi->points ||
        !bi->diffs || !bi->mask)
        return tez_err_invalid_argument;
    const box_view b = box_of(ctx);
    tez_free(ctx->membrane);
    ctx->membrane = static_cast<int32_t*>(tez_calloc(3 * static_cast<size_t>(b.w) * b.h, sizeof(int32_t)));
    if (!ctx->membrane) return tez_err_nomem;

    for (int32_t k = 0; k < bi->num_points; ++k) {
        // Outline points are in crop coordinates, while the membrane is indexed from the box's
        // corner.
        const int64_t x = int64_t{bi->points[2 * k]} - bi->x, y = int64_t{bi->points[2 * k + 1]} - bi->y;
        if (!b.contains(x, y)) continue;
        int32_t* m = membrane_at(ctx, b, x, y);
        // Outline pixels hold their own difference, in the same 1/128 scale that MVC_MembraneAt
        // returns.
        for (int32_t c = 0; c < 3; ++c) m[c] = bi->diffs[3 * k + c] * 128;
    }
    for (int32_t y = 0; y < b.h; ++y)
        for (int32_t x = 0; x < b.w; ++x)
            if (ctx->levels[b.at(x, y)] > 0) MVC_MembraneAt(bi, x + bi->x, y + bi->y, membrane_at(ctx, b, x, y));
    return tez_success;
}

int32_t MVC_InterpolateMembrane(MVCMembraneInfo* ctx)
{
    if (!ctx || !ctx->boundary || !ctx->levels || !ctx->membrane) return tez_err_invalid_argument;
    const box_view b = box_of(ctx);
    const int32_t cx = ctx->center_x, cy = ctx->center_y;
    if (b.w < 1 || b.h < 1 || !b.contains(cx, cy)) return tez_err_invalid_argument;

    // The centre column and row first: the quadrants' cells end on them.
    interpolate_centre_line(ctx, b, true);
    interpolate_centre_line(ctx, b, false);
    // The order counts: right-hand cells reach back to column cx - 1 and lower cells to row cy -
    // 1, so they read values that the quadrants to their left and above have already filled.
    interpolate_quadrant(ctx, b, true, true);
    interpolate_quadrant(ctx, b, false, true);
    interpolate_quadrant(ctx, b, true, false);
    interpolate_quadrant(ctx, b, false, false);
    return tez_success;
}

int32_t MVC_Compose(const image_handle_t* main, const image_handle_t* crop, const MVCMembraneInfo* ctx,
                    const tez_rect* region, int32_t apply_membrane, image_handle_t* out)
{
    if (!main || !crop || !ctx || !region || !out || !ctx->boundary || !ctx->membrane || !ctx->boundary->mask ||
        !main->data || !crop->data || !out->data)
        return tez_err_invalid_argument;
    const MVCBoundaryInfo* bi = ctx->boundary;
    // The box is placed twice, in the crop at (x, y) and in the main image shifted by the region's
    // corner, and must fit both. The sums use 64 bits so that large offsets cannot wrap past the
    // test.
    if (main->width != out->width || main->height != out->height || main->stride != out->stride ||
        out->size < main->size || region->left < 0 || region->top < 0 || bi->x < 0 || bi->y < 0 ||
        int64_t{region->top} + bi->y + bi->height > main->height ||
        int64_t{region->left} + bi->x + bi->width > main->width || int64_t{bi->x} + bi->width > crop->width ||
        int64_t{bi->y} + bi->height > crop->height)
        return tez_err_invalid_argument;
    // out may be main itself, in which case the background is already in place.
    if (out->data != main->data) std::memcpy(out->data, main->data, main->size);
    const box_view b{bi->width, bi->height};
    for (int32_t y = 0; y < b.h; ++y) {
        uint8_t* o = out->data + static_cast<size_t>(region->top + bi->y + y) * out->stride +
                     static_cast<size_t>(region->left + bi->x) * 4;
        const uint8_t* c = crop->data + static_cast<size_t>(bi->y + y) * crop->stride + static_cast<size_t>(bi->x) * 4;
        for (int32_t x = 0; x < b.w; ++x) {
            const int32_t m = bi->mask[b.at(x, y)];
            if (apply_membrane) {
                // Boundary and outside pixels keep the main image's colour, and interior ones keep
                // its fourth byte.
                if (m != 1) continue;
                const int32_t* mv = ctx->membrane + 3 * b.at(x, y);
                for (int32_t k = 0; k < 3; ++k) {
                    // The crop's byte is raised to the membrane's 1/128 scale, and 64 rounds to
                    // nearest. A membrane value of 1285 on a byte of 100 gives (1285 + 12800 + 64)
                    // >> 7 = 110.
                    const int32_t v = (mv[k] + 128 * c[4 * x + k] + 64) >> 7;
                    o[4 * x + k] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
                }
            } else if (m >= 0) {
                std::memcpy(o + 4 * x, c + 4 * x, 4);
            }
        }
    }
    return tez_success;
}

int32_t Blending(const image_handle_t* main, const image_handle_t* crop, const tez_rect* region,
                 MVCBoundaryInfo* info, int32_t apply_membrane, image_handle_t* out)
{
    if (!main || !crop || !info || !out || !region) return tez_err_invalid_argument;
    // The region's right and bottom are inclusive, hence the + 1 in the sizes and the >= against
    // the main image.
    if (int64_t{crop->width} != int64_t{region->right} - region->left + 1 ||
        int64_t{crop->height} != int64_t{region->bottom} - region->top + 1 || region->left < 0 || region->top < 0 ||
        region->right >= main->width || region->bottom >= main->height)
        return tez_err_invalid_argument;
    // Both buffers start as null because the steps that allocate them first free what ctx holds.
    MVCMembraneInfo ctx = {0, 0, 0, info, nullptr, nullptr};
    int32_t err = MVCSample_BuildLevels(&ctx);
    if (err == tez_success) {
        // Only interior pixels keep their samples.
        const size_t n = static_cast<size_t>(info->width) * info->height;
        // This must come before the move, while levels and mask still match pixel by pixel. A cell
        // above level 1 holds no boundary point, so its top-left pixel decides for the whole cell.
        for (size_t i = 0; i < n; ++i)
            if (info->mask[i] != 1) ctx.levels[i] = 0;
        err = MVCSample_NormalizeLevels(&ctx);
    }
    // The membrane is computed even when apply_membrane is 0, since MVC_Compose refuses a ctx
    // without one.
    if (err == tez_success) err = MVC_ComputeMembrane(&ctx);
    if (err == tez_success) err = MVC_InterpolateMembrane(&ctx);
    tez_free(ctx.levels);
    ctx.levels = nullptr;
    if (err == tez_success) err = MVC_Compose(main, crop, &ctx, region, apply_membrane, out);
    tez_free(ctx.membrane);
    // Failures in the steps above all become one status; only the checks at the top report an
    // invalid argument.
    return err == tez_success ? tez_success : tez_err_invalid_status;
}
