// The panorama program's kernels: the cylindrical projection of a frame, its
// 2:1 gray reduction, per-column and per-row luma profiles, and the cost of
// each candidate shift between two profiles.
#include <cmath>
#include <cstring>
#include <vector>

#include "kxrt/kx_kernel.h"

namespace kxrt {

namespace {

constexpr uint32_t kProfileEntry = 16;  // bytes per column or row of a profile
constexpr uint32_t kResultEntry = 16;   // bytes per candidate: i32 cost, i32 samples
constexpr uint32_t kLinearFilter = 2;

// Reads of an 8-bit plane (a surface's first plane, or NV12 chroma bytes)
// with clamped coordinates, so that a sample never leaves the plane.
struct Plane {
    const uint8_t* data;
    int32_t width, height, pitch, step, offset;  // step 2 and offset 0/1 pick U or V of chroma pairs
    uint8_t at(int32_t x, int32_t y) const
    {
        x = x < 0 ? 0 : (x >= width ? width - 1 : x);
        y = y < 0 ? 0 : (y >= height ? height - 1 : y);
        return data[static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * step + offset];
    }
    // A sample at pixel coordinates (pixel centres on integers).
    float sample(float x, float y, bool linear) const
    {
        if (!linear) return at(static_cast<int32_t>(std::floor(x + 0.5f)), static_cast<int32_t>(std::floor(y + 0.5f)));
        const float fx = std::floor(x), fy = std::floor(y);
        const int32_t x0 = static_cast<int32_t>(fx), y0 = static_cast<int32_t>(fy);
        const float ax = x - fx, ay = y - fy;
        const float top = at(x0, y0) * (1 - ax) + at(x0 + 1, y0) * ax;
        const float bottom = at(x0, y0 + 1) * (1 - ax) + at(x0 + 1, y0 + 1) * ax;
        return top * (1 - ay) + bottom * ay;
    }
};

Plane luma_plane(const SurfaceView& s) { return {s.data, static_cast<int32_t>(s.width), static_cast<int32_t>(s.height), static_cast<int32_t>(s.pitch), 1, 0}; }

Plane chroma_plane(const SurfaceView& s, int32_t component)
{
    return {s.data + static_cast<size_t>(s.height) * s.pitch, static_cast<int32_t>((s.width + 1) / 2),
            static_cast<int32_t>((s.height + 1) / 2), static_cast<int32_t>(s.pitch), 2, component};
}

inline uint8_t to_byte(float v) { return static_cast<uint8_t>(v <= 0 ? 0 : (v >= 255 ? 255 : v + 0.5f)); }

bool is_nv12(const SurfaceView& s) { return s.format == KX_FORMAT_NV12; }

// The cylinder: a destination position at distance (u, v) from the centre
// samples the source at (u, v) × f / sqrt(R² − u²).
struct Cylinder {
    float f, r2, hw, hh;
    bool source(float x, float y, float* sx, float* sy) const
    {
        const float u = x - hw + 0.5f, v = y - hh + 0.5f;
        const float c2 = r2 - u * u;
        if (c2 <= 0) return false;
        const float k = f / std::sqrt(c2);
        *sx = hw + u * k - 0.5f;
        *sy = hh + v * k - 0.5f;
        return true;
    }
};

// 0 sampler, 1 sampler surface of the frame, 2 the frame, 3 the projected
// NV12 surface, 4 and 5 normalised pixel steps, 6 focal length, 7 radius,
// 8 and 9 half width and height; each thread writes a 16 × 16 block.
int projectCylindrical_wo_precompute_loop(const Launch& launch)
{
    KxSamplerState sampler;
    SurfaceView in, out;
    float step_u = 0, step_v = 0;
    int32_t f = 0, r = 0, hw = 0, hh = 0;
    if (!launch.sampler_arg(0, &sampler) || !launch.surface_arg(1, &in) || !launch.surface_arg(3, &out) ||
        !launch.f32_arg(4, &step_u) || !launch.f32_arg(5, &step_v) || !launch.i32_arg(6, &f) ||
        !launch.i32_arg(7, &r) || !launch.i32_arg(8, &hw) || !launch.i32_arg(9, &hh))
        return -1;
    if (!is_nv12(in) || !is_nv12(out) || f <= 0 || r <= 0) return -1;
    const bool linear = sampler.filter == kLinearFilter;
    const Cylinder cyl{static_cast<float>(f), static_cast<float>(r) * static_cast<float>(r), static_cast<float>(hw),
                       static_cast<float>(hh)};
    const Plane y_in = luma_plane(in), u_in = chroma_plane(in, 0), v_in = chroma_plane(in, 1);
    uint8_t* y_out = out.data;
    uint8_t* uv_out = out.data + static_cast<size_t>(out.height) * out.pitch;
    // The cylinder's scale depends on the column only: per luma column and
    // per chroma pair centre, the source column and the vertical scale.
    struct Column {
        bool inside;
        float sx, k;
    };
    std::vector<Column> luma_cols(out.width), pair_cols(out.width / 2 + 1);
    auto column = [&](float x) {
        float sx = 0, sy = 0;
        Column c{cyl.source(x, static_cast<float>(hh), &sx, &sy), sx, 0};
        const float u = x - cyl.hw + 0.5f;
        if (c.inside) c.k = cyl.f / std::sqrt(cyl.r2 - u * u);
        return c;
    };
    for (uint32_t x = 0; x < out.width; ++x) luma_cols[x] = column(static_cast<float>(x));
    for (uint32_t x = 0; x < out.width; x += 2) pair_cols[x / 2] = column(x + 0.5f);
    for (uint32_t ty = 0; ty < launch.height(); ++ty)
        for (uint32_t tx = 0; tx < launch.width(); ++tx)
            for (uint32_t y = 16 * ty; y < 16 * ty + 16 && y < out.height; ++y)
                for (uint32_t x = 16 * tx; x < 16 * tx + 16 && x < out.width; ++x) {
                    const Column& c = luma_cols[x];
                    const float sy = cyl.hh + (static_cast<float>(y) - cyl.hh + 0.5f) * c.k - 0.5f;
                    y_out[static_cast<size_t>(y) * out.pitch + x] = c.inside ? to_byte(y_in.sample(c.sx, sy, linear)) : 0;
                    if ((x & 1) || (y & 1)) continue;
                    // A chroma pair follows the centre of its 2 × 2 luma block.
                    uint8_t* pair = uv_out + static_cast<size_t>(y / 2) * out.pitch + x;
                    const Column& p = pair_cols[x / 2];
                    if (!p.inside) {
                        pair[0] = pair[1] = 128;
                        continue;
                    }
                    const float py = cyl.hh + (static_cast<float>(y) + 0.5f - cyl.hh + 0.5f) * p.k - 0.5f;
                    const float cx = (p.sx + 0.5f) / 2 - 0.5f, cy = (py + 0.5f) / 2 - 0.5f;
                    pair[0] = to_byte(u_in.sample(cx, cy, linear));
                    if (x + 1 < out.width) pair[1] = to_byte(v_in.sample(cx, cy, linear));
                }
    (void)step_u;
    (void)step_v;
    return 0;
}
KXRT_KERNEL("projectCylindrical_wo_precompute_loop", projectCylindrical_wo_precompute_loop);

// 0 sampler, 1 sampler surface of the gray source, 2 the source, 3 the
// half-size destination, 4 and 5 normalised steps; each thread writes 8 × 4
// pixels, each the mean of its 2 × 2 source block.
int resizeHalf_32(const Launch& launch)
{
    SurfaceView in, out;
    if (!launch.surface_arg(1, &in) || !launch.surface_arg(3, &out)) return -1;
    const Plane src = luma_plane(in);
    for (uint32_t ty = 0; ty < launch.height(); ++ty)
        for (uint32_t tx = 0; tx < launch.width(); ++tx)
            for (uint32_t y = 4 * ty; y < 4 * ty + 4 && y < out.height; ++y)
                for (uint32_t x = 8 * tx; x < 8 * tx + 8 && x < out.width; ++x) {
                    const int32_t sx = 2 * static_cast<int32_t>(x), sy = 2 * static_cast<int32_t>(y);
                    const uint32_t sum = src.at(sx, sy) + src.at(sx + 1, sy) + src.at(sx, sy + 1) + src.at(sx + 1, sy + 1);
                    out.data[static_cast<size_t>(y) * out.pitch + x] = static_cast<uint8_t>((sum + 2) >> 2);
                }
    return 0;
}
KXRT_KERNEL("resizeHalf_32", resizeHalf_32);

bool put_entry(const BufferView& buffer, uint32_t index, uint32_t entry_bytes, const void* value, uint32_t bytes)
{
    if (static_cast<uint64_t>(index + 1) * entry_bytes > buffer.bytes) return false;
    uint8_t* at = buffer.data + static_cast<size_t>(index) * entry_bytes;
    std::memset(at, 0, entry_bytes);
    std::memcpy(at, value, bytes);
    return true;
}

float profile_at(const BufferView& buffer, uint32_t index)
{
    float v;
    std::memcpy(&v, buffer.data + static_cast<size_t>(index) * kProfileEntry, sizeof v);
    return v;
}

// 0 projected NV12 surface, 1 profile buffer, 2 height, 3 rows left out at
// the top and the bottom: entry c is the mean luma of column c over the rows
// between. Each thread covers 24 columns.
int generateHorProfile(const Launch& launch)
{
    SurfaceView in;
    BufferView profile;
    int32_t height = 0, voffset = 0;
    if (!launch.surface_arg(0, &in) || !launch.buffer_arg(1, &profile) || !launch.i32_arg(2, &height) ||
        !launch.i32_arg(3, &voffset))
        return -1;
    const int32_t top = voffset < 0 ? 0 : voffset;
    const int32_t bottom = height < static_cast<int32_t>(in.height) ? height - voffset : static_cast<int32_t>(in.height) - voffset;
    for (uint32_t t = 0; t < launch.thread_count(); ++t)
        for (uint32_t c = 24 * t; c < 24 * t + 24 && c < in.width; ++c) {
            float sum = 0;
            for (int32_t y = top; y < bottom; ++y) sum += in.data[static_cast<size_t>(y) * in.pitch + c];
            const float mean = bottom > top ? sum / static_cast<float>(bottom - top) : 0.0f;
            if (!put_entry(profile, c, kProfileEntry, &mean, sizeof mean)) return -1;
        }
    return 0;
}
KXRT_KERNEL("generateHorProfile", generateHorProfile);

// 0 projected NV12 surface, 1 profile buffer, 2 first column, 3 columns,
// 4 the thread's number (per thread): entry r is the mean luma of row r over
// the columns. Thread i covers rows 24i to 24i + 23.
int generateVertProfile(const Launch& launch)
{
    SurfaceView in;
    BufferView profile;
    int32_t start = 0, length = 0;
    if (!launch.surface_arg(0, &in) || !launch.buffer_arg(1, &profile) || !launch.i32_arg(2, &start) ||
        !launch.i32_arg(3, &length))
        return -1;
    const int32_t c0 = start < 0 ? 0 : start;
    const int32_t c1 = start + length < static_cast<int32_t>(in.width) ? start + length : static_cast<int32_t>(in.width);
    for (uint32_t t = 0; t < launch.thread_count(); ++t) {
        int32_t id = static_cast<int32_t>(t);
        launch.thread_i32_arg(t, 4, &id);
        for (int32_t r = 24 * id; r < 24 * id + 24 && r < static_cast<int32_t>(in.height); ++r) {
            float sum = 0;
            for (int32_t c = c0; c < c1; ++c) sum += in.data[static_cast<size_t>(r) * in.pitch + c];
            const float mean = c1 > c0 ? sum / static_cast<float>(c1 - c0) : 0.0f;
            if (r < 0 || !put_entry(profile, static_cast<uint32_t>(r), kProfileEntry, &mean, sizeof mean)) return -1;
        }
    }
    return 0;
}
KXRT_KERNEL("generateVertProfile", generateVertProfile);

// 0 previous profile, 1 current profile, 2 results, 3 first candidate
// position in the previous profile, 4 start in the current one, 5 entries
// compared, 6 entries in a profile, 7 step between candidates. Candidate k
// compares previous entries from 3 + k × 7 with current entries from 4; its
// cost is the mean absolute difference × 1000 (i32), then the entries used.
int align1DBuffer(const Launch& launch)
{
    BufferView prev, cur, results;
    int32_t start1 = 0, start2 = 0, length = 0, max_length = 0, skip = 0;
    if (!launch.buffer_arg(0, &prev) || !launch.buffer_arg(1, &cur) || !launch.buffer_arg(2, &results) ||
        !launch.i32_arg(3, &start1) || !launch.i32_arg(4, &start2) || !launch.i32_arg(5, &length) ||
        !launch.i32_arg(6, &max_length) || !launch.i32_arg(7, &skip))
        return -1;
    const int64_t entries = static_cast<int64_t>(prev.bytes < cur.bytes ? prev.bytes : cur.bytes) / kProfileEntry;
    const int64_t limit = max_length < entries ? max_length : entries;
    for (uint32_t k = 0; k < launch.thread_count(); ++k) {
        const int64_t p = start1 + static_cast<int64_t>(k) * skip;
        double sum = 0;
        int32_t used = 0;
        for (int64_t i = 0; i < length; ++i) {
            const int64_t a = p + i, b = start2 + i;
            if (a < 0 || b < 0 || a >= limit || b >= limit) continue;
            sum += std::fabs(profile_at(prev, static_cast<uint32_t>(a)) - profile_at(cur, static_cast<uint32_t>(b)));
            ++used;
        }
        const int32_t entry[2] = {used ? static_cast<int32_t>(sum / used * 1000) : INT32_MAX, used};
        if (!put_entry(results, k, kResultEntry, entry, sizeof entry)) return -1;
    }
    return 0;
}
KXRT_KERNEL("align1DBuffer", align1DBuffer);

}  // namespace

}  // namespace kxrt
