// Cylindrical projection: the warp is the same for every frame of a capture,
// so its geometry (circle, divisions) is turned into tables once and each
// frame then costs a fixed gather.
#include "panorama/cylindrical_projection.h"

#include <cstring>

#include "panorama/pano_img.h"

namespace {

constexpr int kGroup = 8;
constexpr int kTaps = 4;
constexpr int kWeightsPerGroup = kTaps * kTaps * kGroup;  // 128

// The cylinder for one capture: circle heights by column distance from the
// centre, focal length, and the half sizes.
struct projection_geometry_t {
    int32_t w8, h, hw, hh, focal;
    int32_t* circle;  // hw heights

    bool build(int32_t width, int32_t height)
    {
        w8 = width & ~7;
        h = height;
        hw = w8 / 2;
        hh = height >> 1;
        focal = panorama_projection_focal(w8);
        circle = static_cast<int32_t*>(tez_malloc(sizeof(int32_t) * static_cast<size_t>(hw)));
        if (!circle) return false;
        circle_heights(panorama_projection_radius(w8));
        return true;
    }
    void release()
    {
        tez_free(circle);
        circle = nullptr;
    }

    // Integer midpoint walk along the circle of radius r.
    void circle_heights(int32_t r)
    {
        int64_t y = r, s = 0, e = 1 - 2 * static_cast<int64_t>(r);
        for (int32_t u = 0; u < hw; ++u) {
            s += 2 * u + 1;
            circle[u] = static_cast<int32_t>(y);
            if (e + 2 * s > 0) {
                s += e;
                y -= 1;
                e += 2;
            }
        }
    }

    // Horizontal and vertical source offsets from the centre, 1/16 pixel.
    int32_t xs(int32_t u) const
    {
        int64_t v = static_cast<int64_t>(u) * focal / circle[u];
        int64_t limit = 16 * static_cast<int64_t>(hw) - 16;
        return static_cast<int32_t>(v < limit ? v : limit);
    }
    int32_t ys(int32_t u, int32_t v) const
    {
        int64_t t = static_cast<int64_t>(v) * focal / circle[u];
        int64_t limit = 16 * static_cast<int64_t>(hh) - 16;
        return static_cast<int32_t>(t < limit ? t : limit);
    }

    // Source position of destination pixel (x, y); the last row of an odd
    // height lies outside the mirrored rows and samples (0, 0).
    void position(int32_t x, int32_t y, int32_t* X, int32_t* Y) const
    {
        if (y >= 2 * hh) {
            *X = *Y = 0;
            return;
        }
        int32_t u = x >= hw ? x - hw : hw - 1 - x;
        int32_t xu = xs(u);
        *X = x >= hw ? 16 * hw + xu : 16 * hw - 16 - xu;
        *Y = y >= hh ? 16 * hh + ys(u, y - hh) : 16 * hh - 16 - ys(u, hh - 1 - y);
    }
};

// Bilinear tap fractions in a window of 4 taps for an offset of 0 to 48
// sixteenths; anything beyond the window gets no weight.
void tap_fractions(int32_t a, int32_t f[kTaps])
{
    f[0] = f[1] = f[2] = f[3] = 0;
    if (a < 0 || a > 48) return;
    if (a <= 16) {
        f[0] = 16 - a;
        f[1] = a;
    } else if (a <= 32) {
        f[1] = 32 - a;
        f[2] = a - 16;
    } else {
        f[2] = 48 - a;
        f[3] = a - 32;
    }
}

inline int32_t floor16(int32_t v) { return v & ~15; }  // two's complement: rounds towards -infinity

// One group of 8 destination pixels of row y: its base offset and weights.
void build_luma_group(const projection_geometry_t& g, int32_t stride, int32_t x0, int32_t y, uint32_t* base,
                      uint16_t* weights)
{
    int32_t X[kGroup], Y[kGroup];
    for (int j = 0; j < kGroup; ++j) g.position(x0 + j, y, &X[j], &Y[j]);
    int32_t min_x = X[0], min_y = Y[0], m = 0;
    for (int j = 0; j < kGroup; ++j) {
        min_x = X[j] < min_x ? X[j] : min_x;
        min_y = Y[j] < min_y ? Y[j] : min_y;
        int32_t d = (X[j] >> 4) - (X[0] >> 4) - j;
        m = d < m ? d : m;
    }
    const int32_t bx = floor16(16 * m + min_x), by = floor16(min_y);
    *base = static_cast<uint32_t>((bx >> 4) + static_cast<int64_t>(by >> 4) * stride);
    for (int j = 0; j < kGroup; ++j) {
        int32_t fa[kTaps], fb[kTaps];
        tap_fractions(X[j] - bx - 16 * j, fa);
        tap_fractions(Y[j] - by, fb);
        for (int t = 0; t < kTaps; ++t)
            for (int c = 0; c < kTaps; ++c)
                weights[(t * kTaps + c) * kGroup + j] = static_cast<uint16_t>(fb[t] * fa[c]);
    }
}

// Chroma: every even (u, v) fixes the source pair of four mirrored
// destination pairs. Offsets are kept in bytes, so that odd strides keep U
// and V in place.
void build_chroma_offsets(const projection_geometry_t& g, int32_t stride, uint32_t* offsets)
{
    const int32_t pairs_per_row = g.w8 / 2;
    for (int32_t u = 0; u < g.hw; u += 2) {
        const int32_t xp = g.xs(u) >> 4;
        const int32_t cols[2][2] = {{(g.hw + u) >> 1, (xp + g.hw) / 2}, {(g.hw - u - 1) >> 1, (g.hw - xp - 1) / 2}};
        for (int32_t v = 0; v < g.hh; v += 2) {
            const int32_t yp = g.ys(u, v) >> 4;
            const int32_t rows[2][2] = {{(g.hh + v) >> 1, (g.hh + yp) / 2}, {(g.hh - 1 - v) >> 1, (g.hh - yp - 1) / 2}};
            for (const auto& row : rows)
                for (const auto& col : cols)
                    offsets[static_cast<int64_t>(row[0]) * pairs_per_row + col[0]] =
                        static_cast<uint32_t>(static_cast<int64_t>(row[1]) * stride + 2 * col[1]);
        }
    }
}

template <class T>
T* alloc_table(int64_t count)
{
    if (count < 1 || count > static_cast<int64_t>(SIZE_MAX / sizeof(T))) return nullptr;
    return static_cast<T*>(tez_calloc(static_cast<size_t>(count), sizeof(T)));
}

// The scalar group reads only the taps that carry weight, so it also serves
// groups whose window reaches past the source block.
inline void luma_group_scalar(const uint8_t* src, int64_t base, int32_t stride, const uint16_t* w, uint8_t* dst)
{
    for (int j = 0; j < kGroup; ++j) {
        uint32_t sum = 0;
        for (int t = 0; t < kTaps; ++t)
            for (int c = 0; c < kTaps; ++c) {
                uint32_t weight = w[(t * kTaps + c) * kGroup + j];
                if (weight) sum += weight * src[base + static_cast<int64_t>(t) * stride + j + c];
            }
        sum = (sum + 128) >> 8;
        dst[j] = static_cast<uint8_t>(sum > 255 ? 255 : sum);
    }
}

#if TEZ_HAVE_SSE2
inline void luma_group_sse2(const uint8_t* at, int32_t stride, const uint16_t* w, uint8_t* dst)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    for (int t = 0; t < kTaps; ++t) {
        __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + static_cast<int64_t>(t) * stride));
        const __m128i* wt = reinterpret_cast<const __m128i*>(w + t * kTaps * kGroup);
        acc = _mm_add_epi16(acc, _mm_mullo_epi16(_mm_unpacklo_epi8(row, zero), _mm_loadu_si128(wt + 0)));
        acc = _mm_add_epi16(acc, _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_srli_si128(row, 1), zero),
                                                 _mm_loadu_si128(wt + 1)));
        acc = _mm_add_epi16(acc, _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_srli_si128(row, 2), zero),
                                                 _mm_loadu_si128(wt + 2)));
        acc = _mm_add_epi16(acc, _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_srli_si128(row, 3), zero),
                                                 _mm_loadu_si128(wt + 3)));
    }
    acc = _mm_srli_epi16(_mm_adds_epu16(acc, _mm_set1_epi16(128)), 8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(acc, zero));
}
#endif

}  // namespace

int32_t panorama_projection_radius(int32_t w8) { return ((w8 >> 5) * 418) / 10; }

int32_t panorama_projection_focal(int32_t w8) { return (((w8 >> 5) * 345) / 10) * 16; }

void panorama_projection_position(int32_t w8, int32_t h, int32_t x, int32_t y, int32_t* X, int32_t* Y)
{
    projection_geometry_t g{};
    *X = *Y = 0;
    if (!g.build(w8, h)) return;
    g.position(x, y, X, Y);
    g.release();
}

void panorama_core_free_projection_maps(panorama_projection_maps_t* maps)
{
    if (!maps) return;
    tez_free(maps->luma_base);
    tez_free(maps->luma_weights);
    tez_free(maps->chroma_offset);
    std::memset(maps, 0, sizeof *maps);
}

// Widths below 32 give a cylinder of radius 0 (a division by zero), and a
// stride below the width would make the taps read other rows: both refused.
int32_t panorama_core_build_projection_maps(panorama_projection_maps_t* maps, int32_t w, int32_t h, int32_t stride)
{
    if (!maps) return PANO_ERR_NULL;
    panorama_core_free_projection_maps(maps);
    if (w < 1 || h < 1 || stride < 1) return PANO_ERR_ARGUMENT;
    if (panorama_projection_radius(w & ~7) < 1 || stride < w) return PANO_ERR_ARGUMENT;
    projection_geometry_t g{};
    if (!g.build(w, h)) return PANO_ERR_NOMEM;
    const int64_t groups = static_cast<int64_t>(h) * (g.w8 / kGroup);
    maps->luma_base = alloc_table<uint32_t>(groups);
    maps->luma_weights = alloc_table<uint16_t>(groups * kWeightsPerGroup);
    maps->chroma_offset = alloc_table<uint32_t>(static_cast<int64_t>(h / 2) * (g.w8 / 2) + 1);
    if (!maps->luma_base || !maps->luma_weights || !maps->chroma_offset) {
        g.release();
        panorama_core_free_projection_maps(maps);
        return PANO_ERR_NOMEM;
    }
    maps->width = g.w8;
    maps->height = h;
    maps->stride = stride;
    build_chroma_offsets(g, stride, maps->chroma_offset);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t gi = 0; gi < g.w8 / kGroup; ++gi) {
            const int64_t index = static_cast<int64_t>(y) * (g.w8 / kGroup) + gi;
            build_luma_group(g, stride, gi * kGroup, y, &maps->luma_base[index],
                             &maps->luma_weights[index * kWeightsPerGroup]);
        }
    g.release();
    return PANO_OK;
}

void panorama_project_luma_groups_scalar(const uint8_t* src, int32_t stride, const uint32_t* base,
                                         const uint16_t* weights, int32_t groups, uint8_t* dst)
{
    for (int32_t g = 0; g < groups; ++g)
        luma_group_scalar(src, static_cast<int32_t>(base[g]), stride, weights + g * kWeightsPerGroup,
                          dst + g * kGroup);
}

#if TEZ_HAVE_SSE2
void panorama_project_luma_groups_sse2(const uint8_t* src, int32_t stride, const uint32_t* base,
                                       const uint16_t* weights, int32_t groups, uint8_t* dst)
{
    for (int32_t g = 0; g < groups; ++g)
        luma_group_sse2(src + static_cast<int32_t>(base[g]), stride, weights + g * kWeightsPerGroup,
                        dst + g * kGroup);
}
#endif

int32_t panorama_core_project_cylindrical(const panorama_core_t* core, const PanoImg* frame, PanoImg* out)
{
    if (!core || !frame || !out) return PANO_ERR_NULL;
    const panorama_projection_maps_t& maps = core->maps;
    if (!maps.luma_base || !maps.luma_weights || !maps.chroma_offset) return PANO_ERR_NULL;
    const int32_t w8 = core->width & ~7, h = core->height;
    if (w8 < 1 || h < 1) return PANO_ERR_ARGUMENT;
    if (frame->format != PANOIMG_FORMAT_NV12) return PANO_ERR_FORMAT;
    // The frame must have the geometry the maps were built for, and a block
    // that holds both of its planes.
    if (!frame->data) return PANO_ERR_NULL;
    if (maps.width != w8 || maps.height != h || maps.stride != frame->stride || frame->height != h ||
        frame->width < w8 || frame->size < pano_img_table_size(PANOIMG_FORMAT_NV12, h, frame->stride))
        return PANO_ERR_ARGUMENT;
    if (PanoImg_Create(out, w8, h, PANOIMG_FORMAT_NV12) != PANO_OK) return PANO_ERR_NOMEM;

    const int32_t stride = frame->stride, groups = w8 / kGroup;
    // A group's vector form reads 16 bytes on each of 4 rows from its base.
    const int64_t last_safe_base = static_cast<int64_t>(frame->size) - 3 * static_cast<int64_t>(stride) - 16;
    for (int32_t y = 0; y < h; ++y) {
        const uint32_t* base = maps.luma_base + static_cast<int64_t>(y) * groups;
        const uint16_t* weights = maps.luma_weights + static_cast<int64_t>(y) * groups * kWeightsPerGroup;
        uint8_t* dst = out->data + static_cast<int64_t>(y) * w8;
        for (int32_t g = 0; g < groups; ++g) {
            const int64_t b = static_cast<int32_t>(base[g]);
            if (b >= 0 && b <= last_safe_base)
                panorama_project_luma_groups(frame->data, stride, base + g, weights + g * kWeightsPerGroup, 1,
                                             dst + g * kGroup);
            else
                luma_group_scalar(frame->data, b, stride, weights + g * kWeightsPerGroup, dst + g * kGroup);
        }
    }
    const uint8_t* src_chroma = frame->data + static_cast<int64_t>(h) * stride;
    uint8_t* dst_chroma = out->data + static_cast<int64_t>(h) * w8;
    const int32_t pairs = w8 / 2;
    for (int32_t r = 0; r < h / 2; ++r)
        for (int32_t k = 0; k < pairs; ++k)
            std::memcpy(dst_chroma + static_cast<int64_t>(r) * w8 + 2 * k,
                        src_chroma + maps.chroma_offset[static_cast<int64_t>(r) * pairs + k], 2);
    return PANO_OK;
}
