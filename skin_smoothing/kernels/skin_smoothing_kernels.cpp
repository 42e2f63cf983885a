// The skin smoothing program's kernels: the domain-transform filter of NV12
// and three-byte frames in horizontal and vertical stripes with transposed
// intermediates, the skin blends and the skin map's enlargement by 4. They
// share their arithmetic with the library's CPU filter, so both give the
// same values.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kxrt/kx_kernel.h"
#include "skin_smoothing/src/krd_domain_transform/krd_domain_transform_steps.h"

namespace kxrt {

namespace {

constexpr uint32_t kPreviewRowStripe = 32;    // rows per horizontal thread (NV12)
constexpr uint32_t kPreviewColumnStripe = 32; // columns per vertical thread (NV12)
constexpr uint32_t kImageRowStripe = 8;       // rows per horizontal thread (three-byte frames)
constexpr uint32_t kImageColumnStripe = 24;   // bytes per vertical thread (three-byte frames)
constexpr uint32_t kBlockWidth = 32;          // pixels per blend thread (NV12)
constexpr uint32_t kBlockHeight = 8;

// An intermediate surface: 4-byte elements, rows `pitch` bytes apart.
template <typename T>
struct Elements {
    uint8_t* data;
    uint32_t width, height;
    ptrdiff_t stride;  // in elements
    T* row(uint32_t r) const { return reinterpret_cast<T*>(data) + static_cast<ptrdiff_t>(r) * stride; }
};

template <typename T>
bool intermediate_arg(const Launch& launch, uint32_t index, Elements<T>* out)
{
    SurfaceView s;
    if (!launch.surface_arg(index, &s) || s.format != KX_FORMAT_INTERMEDIATE) return false;
    *out = {s.data, s.width, s.height, static_cast<ptrdiff_t>(s.pitch / 4)};
    return true;
}

// The NV12 frame that guides the filter's weights.
struct Nv12 {
    const uint8_t* luma;
    const uint8_t* chroma;
    int32_t width, height, cw, ch, pitch;
    int32_t y(int32_t x, int32_t r) const { return luma[static_cast<ptrdiff_t>(r) * pitch + x]; }
};

bool nv12_arg(const Launch& launch, uint32_t index, SurfaceView* view, Nv12* out)
{
    if (!launch.surface_arg(index, view) || view->format != KX_FORMAT_NV12) return false;
    const int32_t w = static_cast<int32_t>(view->width), h = static_cast<int32_t>(view->height);
    *out = {view->data, view->data + static_cast<size_t>(view->height) * view->pitch, w, h, (w + 1) / 2, (h + 1) / 2,
            static_cast<int32_t>(view->pitch)};
    return true;
}

struct PreviewWeights {
    float table[krd_dt::kPreviewTableSize];
    float rate;
    const Nv12* frame;
    float wx(int32_t x, int32_t y) const { return table[x > 0 ? std::abs(frame->y(x, y) - frame->y(x - 1, y)) : 0]; }
    float wy(int32_t x, int32_t y) const { return table[y > 0 ? std::abs(frame->y(x, y) - frame->y(x, y - 1)) : 0]; }
    template <typename Luma>
    float chroma(const Luma& w, int32_t i, int32_t j) const
    {
        return krd_dt::chroma_weight(w, i, j, frame->cw, frame->ch, frame->width, frame->height, rate);
    }
};

bool preview_weights(const Launch& launch, uint32_t a_index, const Nv12* frame, PreviewWeights* out)
{
    float a, b;
    if (!launch.f32_arg(a_index, &a) || !launch.f32_arg(a_index + 1, &b) || !launch.f32_arg(a_index + 2, &out->rate))
        return false;
    krd_dt::preview_table(a, b, out->table);
    out->frame = frame;
    return true;
}

// Horizontal passes (0 frame, 1 transposed luma, 2 transposed chroma, 3 to
// 5 weight parameters, 6 width): the forward pass loads the frame's rows
// into the columns of the intermediates and sweeps them left to right, the
// backward pass sweeps them right to left.
int horizontal_preview(const Launch& launch, bool forward)
{
    SurfaceView in_view;
    Nv12 in;
    Elements<float> yt, uvt;
    PreviewWeights w;
    int32_t length = 0;
    if (!nv12_arg(launch, 0, &in_view, &in) || !intermediate_arg(launch, 1, &yt) || !intermediate_arg(launch, 2, &uvt) ||
        !preview_weights(launch, 3, &in, &w) || !launch.i32_arg(6, &length))
        return -1;
    if (length != in.width || yt.width < uint32_t(in.height) || yt.height < uint32_t(in.width) ||
        uvt.width < uint32_t(in.ch) || uvt.height < uint32_t(2 * in.cw))
        return -1;
    auto step = krd_dt::step_f32;
    for (uint32_t t = 0; t < launch.thread_count(); ++t) {
        for (int32_t y = int32_t(t * kPreviewRowStripe); y < int32_t((t + 1) * kPreviewRowStripe) && y < in.height; ++y) {
            float* column = yt.row(0) + y;
            if (forward)
                for (int32_t x = 0; x < in.width; ++x) column[x * yt.stride] = float(in.y(x, y));
            auto weight = [&](int k) { return w.wx(k, y); };
            if (forward)
                krd_dt::forward(column, in.width, yt.stride, weight, step);
            else
                krd_dt::backward(column, in.width, yt.stride, weight, step);
        }
        const int32_t first = int32_t(t * kPreviewRowStripe / 2), last = int32_t((t + 1) * kPreviewRowStripe / 2);
        for (int32_t j = first; j < last && j < in.ch; ++j) {
            auto luma = [&](int x, int y) { return w.wx(x, y); };
            auto weight = [&](int k) { return w.chroma(luma, k, j); };
            for (int32_t c = 0; c < 2; ++c) {
                float* column = uvt.row(uint32_t(c)) + j;
                if (forward)
                    for (int32_t i = 0; i < in.cw; ++i)
                        column[2 * i * uvt.stride] = float(in.chroma[static_cast<ptrdiff_t>(j) * in.pitch + 2 * i + c]);
                if (forward)
                    krd_dt::forward(column, in.cw, 2 * uvt.stride, weight, step);
                else
                    krd_dt::backward(column, in.cw, 2 * uvt.stride, weight, step);
            }
        }
    }
    return 0;
}

int skinSmoothHorizontalFwd_Fixed_Stripe_Transpose(const Launch& launch) { return horizontal_preview(launch, true); }
int skinSmoothHorizontalBwd_Fixed_Stripe_Transpose(const Launch& launch) { return horizontal_preview(launch, false); }
KXRT_KERNEL("skinSmoothHorizontalFwd_Fixed_Stripe_Transpose", skinSmoothHorizontalFwd_Fixed_Stripe_Transpose);
KXRT_KERNEL("skinSmoothHorizontalBwd_Fixed_Stripe_Transpose", skinSmoothHorizontalBwd_Fixed_Stripe_Transpose);

// Vertical pass (0 frame, 1 output frame, 2 and 3 transposed intermediates,
// 4 and 5 untransposed intermediates, 6 to 8 weight parameters, 9 height):
// each column of the horizontal result, top down and bottom up, into the
// output frame's bytes.
int skinSmoothing_verticalFwdBwd(const Launch& launch)
{
    SurfaceView in_view, out_view;
    Nv12 in, out;
    Elements<float> yt, uvt, y_plane, uv_plane;
    PreviewWeights w;
    int32_t length = 0;
    if (!nv12_arg(launch, 0, &in_view, &in) || !nv12_arg(launch, 1, &out_view, &out) ||
        !intermediate_arg(launch, 2, &yt) || !intermediate_arg(launch, 3, &uvt) || !intermediate_arg(launch, 4, &y_plane) ||
        !intermediate_arg(launch, 5, &uv_plane) || !preview_weights(launch, 6, &in, &w) || !launch.i32_arg(9, &length))
        return -1;
    if (length != in.height || out.width != in.width || out.height != in.height || yt.width < uint32_t(in.height) ||
        yt.height < uint32_t(in.width) || uvt.width < uint32_t(in.ch) || uvt.height < uint32_t(2 * in.cw))
        return -1;
    uint8_t* out_luma = out_view.data;
    uint8_t* out_chroma = out_view.data + static_cast<size_t>(out_view.height) * out_view.pitch;
    auto step = krd_dt::step_f32;
    for (uint32_t t = 0; t < launch.thread_count(); ++t) {
        for (int32_t x = int32_t(t * kPreviewColumnStripe); x < int32_t((t + 1) * kPreviewColumnStripe) && x < in.width; ++x) {
            float* column = yt.row(uint32_t(x));
            auto weight = [&](int k) { return w.wy(x, k); };
            krd_dt::forward(column, in.height, 1, weight, step);
            krd_dt::backward(column, in.height, 1, weight, step);
            for (int32_t y = 0; y < in.height; ++y)
                out_luma[static_cast<ptrdiff_t>(y) * out.pitch + x] = krd_dt::to_byte_f32(column[y]);
        }
        const int32_t first = int32_t(t * kPreviewColumnStripe / 2), last = int32_t((t + 1) * kPreviewColumnStripe / 2);
        for (int32_t i = first; i < last && i < in.cw; ++i) {
            auto luma = [&](int x, int y) { return w.wy(x, y); };
            auto weight = [&](int k) { return w.chroma(luma, i, k); };
            for (int32_t c = 0; c < 2; ++c) {
                float* column = uvt.row(uint32_t(2 * i + c));
                krd_dt::forward(column, in.ch, 1, weight, step);
                krd_dt::backward(column, in.ch, 1, weight, step);
                for (int32_t j = 0; j < in.ch; ++j)
                    out_chroma[static_cast<ptrdiff_t>(j) * out.pitch + 2 * i + c] = krd_dt::to_byte_f32(column[j]);
            }
        }
    }
    return 0;
}
KXRT_KERNEL("skinSmoothing_verticalFwdBwd", skinSmoothing_verticalFwdBwd);

// A three-byte frame (R, G, B per pixel) of `pixels` pixels per row.
struct Rgb {
    const uint8_t* data;
    int32_t pixels, height, pitch;
    int32_t difference(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const
    {
        const uint8_t* p = data + static_cast<ptrdiff_t>(y0) * pitch + 3 * x0;
        const uint8_t* q = data + static_cast<ptrdiff_t>(y1) * pitch + 3 * x1;
        return std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
    }
};

bool rgb_arg(const Launch& launch, uint32_t index, SurfaceView* view, Rgb* out)
{
    if (!launch.surface_arg(index, view) || view->format != KX_FORMAT_PACKED8) return false;
    *out = {view->data, int32_t(view->width / 3), int32_t(view->height), int32_t(view->pitch)};
    return true;
}

bool image_table_arg(const Launch& launch, uint32_t a_index, int16_t* table)
{
    float a, b;
    if (!launch.f32_arg(a_index, &a) || !launch.f32_arg(a_index + 1, &b)) return false;
    krd_dt::image_table(a, b, table);
    return true;
}

int32_t step_q7(int32_t v, int32_t u, int32_t w) { return krd_dt::step_q7(v, u, w); }

// Horizontal passes (0 frame, 1 transposed intermediate, 2 and 3 weight
// parameters, 4 row bytes): Q6 values of each channel, left to right on the
// way into the intermediate's columns, then right to left. A row holds the
// frame's whole device row: the pixels of its pitch.
int horizontal_image(const Launch& launch, bool forward)
{
    SurfaceView in_view;
    Rgb in;
    Elements<int32_t> t_plane;
    int16_t table[krd_dt::kImageTableSize];
    int32_t length = 0;
    if (!rgb_arg(launch, 0, &in_view, &in) || !intermediate_arg(launch, 1, &t_plane) ||
        !image_table_arg(launch, 2, table) || !launch.i32_arg(4, &length))
        return -1;
    if (length != int32_t(in_view.width) || t_plane.width < uint32_t(in.height) || t_plane.height < in_view.width)
        return -1;
    for (uint32_t t = 0; t < launch.thread_count(); ++t)
        for (int32_t y = int32_t(t * kImageRowStripe); y < int32_t((t + 1) * kImageRowStripe) && y < in.height; ++y) {
            auto weight = [&](int k) { return int32_t(table[in.difference(k, y, k - 1, y)]); };
            for (int32_t c = 0; c < 3; ++c) {
                int32_t* column = t_plane.row(uint32_t(c)) + y;
                if (forward)
                    for (int32_t x = 0; x < in.pixels; ++x)
                        column[3 * x * t_plane.stride] = 64 * in.data[static_cast<ptrdiff_t>(y) * in.pitch + 3 * x + c];
                if (forward)
                    krd_dt::forward(column, in.pixels, 3 * t_plane.stride, weight, step_q7);
                else
                    krd_dt::backward(column, in.pixels, 3 * t_plane.stride, weight, step_q7);
            }
        }
    return 0;
}

int skinSmoothHorizontalFwd_Fixed_Stripe_Transpose_RGB(const Launch& launch) { return horizontal_image(launch, true); }
int skinSmoothHorizontalBwd_Fixed_Stripe_Transpose_RGB(const Launch& launch) { return horizontal_image(launch, false); }
KXRT_KERNEL("skinSmoothHorizontalFwd_Fixed_Stripe_Transpose_RGB", skinSmoothHorizontalFwd_Fixed_Stripe_Transpose_RGB);
KXRT_KERNEL("skinSmoothHorizontalBwd_Fixed_Stripe_Transpose_RGB", skinSmoothHorizontalBwd_Fixed_Stripe_Transpose_RGB);

// Vertical passes (0 frame, 1 source intermediate, 2 destination, 3 and 4
// weight parameters, 5 height): the forward pass sweeps each byte column of
// the transposed horizontal result top down into the untransposed
// intermediate; the backward pass sweeps it bottom up into the output bytes.
int skinSmoothVerticalFwd_Fixed_Stripe_Transpose_RGB(const Launch& launch)
{
    SurfaceView in_view;
    Rgb in;
    Elements<int32_t> src, dst;
    int16_t table[krd_dt::kImageTableSize];
    int32_t length = 0;
    if (!rgb_arg(launch, 0, &in_view, &in) || !intermediate_arg(launch, 1, &src) || !intermediate_arg(launch, 2, &dst) ||
        !image_table_arg(launch, 3, table) || !launch.i32_arg(5, &length))
        return -1;
    if (length != in.height || src.width < uint32_t(in.height) || src.height < in_view.width ||
        dst.width < in_view.width || dst.height < uint32_t(in.height))
        return -1;
    for (uint32_t t = 0; t < launch.thread_count(); ++t)
        for (int32_t b = int32_t(t * kImageColumnStripe); b < int32_t((t + 1) * kImageColumnStripe) && b < 3 * in.pixels; ++b) {
            const int32_t x = b / 3;
            int32_t* column = src.row(uint32_t(b));
            krd_dt::forward(column, in.height, 1, [&](int k) { return int32_t(table[in.difference(x, k, x, k - 1)]); }, step_q7);
            for (int32_t y = 0; y < in.height; ++y) dst.row(uint32_t(y))[b] = column[y];
        }
    return 0;
}
KXRT_KERNEL("skinSmoothVerticalFwd_Fixed_Stripe_Transpose_RGB", skinSmoothVerticalFwd_Fixed_Stripe_Transpose_RGB);

int skinSmoothVerticalBwd_Fixed_Stripe_Transpose_RGB(const Launch& launch)
{
    SurfaceView in_view, out_view;
    Rgb in, out;
    Elements<int32_t> src;
    int16_t table[krd_dt::kImageTableSize];
    int32_t length = 0;
    if (!rgb_arg(launch, 0, &in_view, &in) || !intermediate_arg(launch, 1, &src) || !rgb_arg(launch, 2, &out_view, &out) ||
        !image_table_arg(launch, 3, table) || !launch.i32_arg(5, &length))
        return -1;
    if (length != in.height || out_view.width != in_view.width || out.height != in.height ||
        src.width < in_view.width || src.height < uint32_t(in.height))
        return -1;
    for (uint32_t t = 0; t < launch.thread_count(); ++t)
        for (int32_t b = int32_t(t * kImageColumnStripe); b < int32_t((t + 1) * kImageColumnStripe) && b < 3 * in.pixels; ++b) {
            const int32_t x = b / 3;
            int32_t* column = src.row(0) + b;
            krd_dt::backward(column, in.height, src.stride, [&](int k) { return int32_t(table[in.difference(x, k, x, k - 1)]); },
                             step_q7);
            for (int32_t y = 0; y < in.height; ++y)
                out_view.data[static_cast<ptrdiff_t>(y) * out.pitch + b] = krd_dt::to_byte_q6(column[y * src.stride]);
        }
    return 0;
}
KXRT_KERNEL("skinSmoothVerticalBwd_Fixed_Stripe_Transpose_RGB", skinSmoothVerticalBwd_Fixed_Stripe_Transpose_RGB);

bool plane_arg(const Launch& launch, uint32_t index, SurfaceView* view)
{
    return launch.surface_arg(index, view) && view->format == KX_FORMAT_PLANE8;
}

// NV12 blend (0 input, 1 smoothed frame blended in place, 2 skin map): each
// thread blends a 32 x 8 block; a chroma pair takes the weight of the
// top-left pixel of its 2 x 2 block.
int skinBlender(const Launch& launch)
{
    SurfaceView in_view, out_view, map;
    Nv12 in, out;
    if (!nv12_arg(launch, 0, &in_view, &in) || !nv12_arg(launch, 1, &out_view, &out) || !plane_arg(launch, 2, &map))
        return -1;
    if (out.width != in.width || out.height != in.height || map.width < uint32_t(in.width) || map.height < uint32_t(in.height))
        return -1;
    const uint32_t columns = (uint32_t(in.width) + kBlockWidth - 1) / kBlockWidth;
    uint8_t* out_luma = out_view.data;
    uint8_t* out_chroma = out_view.data + static_cast<size_t>(out_view.height) * out_view.pitch;
    for (uint32_t t = 0; t < launch.thread_count(); ++t) {
        const uint32_t bx = (t % columns) * kBlockWidth, by = (t / columns) * kBlockHeight;
        for (uint32_t y = by; y < by + kBlockHeight && y < uint32_t(in.height); ++y)
            for (uint32_t x = bx; x < bx + kBlockWidth && x < uint32_t(in.width); ++x) {
                const int s = map.data[static_cast<size_t>(y) * map.pitch + x];
                uint8_t* o = out_luma + static_cast<size_t>(y) * out.pitch + x;
                *o = krd_dt::blend_q7(in.y(int32_t(x), int32_t(y)), *o, s);
                if ((x | y) & 1) continue;
                for (uint32_t c = 0; c < 2; ++c) {
                    const size_t at = static_cast<size_t>(y / 2) * out.pitch + x + c;
                    out_chroma[at] = krd_dt::blend_q7(in.chroma[static_cast<size_t>(y / 2) * in.pitch + x + c], out_chroma[at], s);
                }
            }
    }
    return 0;
}
KXRT_KERNEL("skinBlender", skinBlender);

// Three-byte blend (0 input, 1 smoothed frame blended in place, 2 skin map):
// each thread blends 24 bytes (8 pixels) of 8 rows.
int skinBlender_RGB(const Launch& launch)
{
    SurfaceView in_view, out_view, map;
    Rgb in, out;
    if (!rgb_arg(launch, 0, &in_view, &in) || !rgb_arg(launch, 1, &out_view, &out) || !plane_arg(launch, 2, &map))
        return -1;
    if (out_view.width != in_view.width || out.height != in.height || map.height < uint32_t(in.height)) return -1;
    const int32_t pixels = std::min(in.pixels, int32_t(map.width));
    const uint32_t columns = (in_view.width + kImageColumnStripe - 1) / kImageColumnStripe;
    for (uint32_t t = 0; t < launch.thread_count(); ++t) {
        const uint32_t bx = (t % columns) * kImageColumnStripe, by = (t / columns) * kImageRowStripe;
        for (uint32_t y = by; y < by + kImageRowStripe && y < uint32_t(in.height); ++y)
            for (uint32_t b = bx; b < bx + kImageColumnStripe && b < uint32_t(3 * pixels); ++b) {
                const int s = map.data[static_cast<size_t>(y) * map.pitch + b / 3];
                uint8_t* o = out_view.data + static_cast<size_t>(y) * out.pitch + b;
                *o = krd_dt::blend_q7(in.data[static_cast<size_t>(y) * in.pitch + b], *o, s);
            }
    }
    return 0;
}
KXRT_KERNEL("skinBlender_RGB", skinBlender_RGB);

// Enlargement of the quarter skin map (0 sampler, 1 its sampler surface, 2
// the quarter surface, 3 the skin map, 4 and 5 normalised steps of one
// output pixel). The steps give the quarter map's width: deltaU spans the
// surface's pitch-wide rows. Quarter to full size is a factor of 4 exactly.
int weightScaler(const Launch& launch)
{
    KxSamplerState sampler;
    SurfaceView sampled, quarter, map;
    float du = 0, dv = 0;
    if (!launch.sampler_arg(0, &sampler) || !launch.surface_arg(1, &sampled) || !plane_arg(launch, 2, &quarter) ||
        !plane_arg(launch, 3, &map) || !launch.f32_arg(4, &du) || !launch.f32_arg(5, &dv) || launch.thread_count() == 0)
        return -1;
    const long qw = std::lround(double(du) * quarter.width * map.width);
    const long qh = long(quarter.height);
    if (qw < 1 || qw > long(quarter.width) || map.width / 4 != uint32_t(qw) || map.height / 4 != uint32_t(qh) ||
        std::lround(1.0 / dv) != long(map.height))
        return -1;
    for (uint32_t y = 0; y < map.height; ++y)
        for (uint32_t x = 0; x < map.width; ++x)
            map.data[static_cast<size_t>(y) * map.pitch + x] =
                krd_dt::upsize_by_4_at(quarter.data, int(quarter.pitch), int(qw), int(qh), int(x), int(y));
    return 0;
}
KXRT_KERNEL("weightScaler", weightScaler);

}  // namespace

}  // namespace kxrt
