// The montage engine: loaded photos, search regions, the weight map that keeps
// seams off other faces, the crop resize and the run pipeline.
#include "image_montage/image_montage_engine.h"

#include <cstring>

#include "foundation/tez_internal.h"
#include "image_montage/image_montage_blending.h"
#include "image_montage/image_montage_boundary_cut.h"

namespace {

// Replaces one face in a main photo with a face from a sub photo. The engine keeps its own copies
// of both photos and their face rectangles, and two loaded flags guard the run, so both setters
// must succeed first. A run grows each chosen face into a search region, scales the sub region to
// the main region's size, lets BoundaryCut choose the outline and Blending write a new picture.
// The loaded photos are only read, so several runs can follow one load. The working blocks belong
// to a single run, and the finished pixels pass to the caller.
tez_err check_status(const image_montage_t* self)
{
    return self && self->main_im && self->sub_im ? tez_success : tez_err_invalid_status;
}

// If only one handle can be allocated it stays in self, and image_montage_create then leaves the
// cleanup to image_montage_destroy.
tez_err create_image_handle(image_montage_t* self)
{
    self->main_im = static_cast<image_handle_t*>(tez_calloc(1, sizeof(image_handle_t)));
    self->sub_im = static_cast<image_handle_t*>(tez_calloc(1, sizeof(image_handle_t)));
    return self->main_im && self->sub_im ? tez_success : tez_err_nomem;
}

// Copies the pixels and the rectangles, so the caller keeps its own buffers. Size must cover the
// rows described by height and stride, because later steps address pixels through the stride
// without checking against it.
tez_err load_image_handle(image_handle_t* im, int32_t* loaded, const uint8_t* data, int32_t width, int32_t height,
                          int32_t stride, uint32_t size, const tez_rect* objects, int32_t num_objects,
                          int32_t rotation)
{
    // The previous photo is dropped before anything is allocated. A failed load therefore leaves
    // the handle empty and the flag at 0, not the old photo.
    if (*loaded || im->data || im->objects) {
        clear_image_handle(im);
        *loaded = 0;
    }
    uint8_t* pixels;
    TEZ_CHECK_ALLOC(pixels = static_cast<uint8_t*>(tez_malloc(size)));
    tez_rect* rects = static_cast<tez_rect*>(tez_malloc(sizeof(tez_rect) * static_cast<size_t>(num_objects)));
    // The handle does not own the pixels yet, so they must be freed here. Its fields are set only
    // after both allocations have succeeded.
    if (!rects) {
        tez_free(pixels);
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "rects = tez_malloc(sizeof(tez_rect) * num_objects)");
        return tez_err_nomem;
    }
    std::memcpy(pixels, data, size);
    std::memcpy(rects, objects, sizeof(tez_rect) * static_cast<size_t>(num_objects));
    im->data = pixels;
    im->size = size;
    im->width = width;
    im->height = height;
    im->stride = stride;
    im->rotation = rotation;
    im->objects = rects;
    im->num_objects = num_objects;
    *loaded = 1;
    return tez_success;
}

// (right - left) x (m / 100) in single precision, truncated toward zero; held
// in range, since no range of the margin is checked.
int64_t margin_of(int64_t extent, int32_t margin)
{
    if (margin == 0) return 0;
    // The margin is a percentage: an extent of 200 with margin 50 gives 100. Negative margins
    // shrink the region, and -2.5 becomes -2.
    const float m = static_cast<float>(margin) / 100.0f;
    const float v = static_cast<float>(extent) * m;
    if (!(v > -2147483648.0f)) return INT32_MIN;
    // 2147483648 is exactly representable as a float and INT32_MAX is not, so the limits are
    // tested in this form before the cast, which would be undefined for values out of range.
    if (!(v < 2147483648.0f)) return INT32_MAX;
    return static_cast<int64_t>(v);
}

// A face the pipeline can work on: not inverted and reaching into its image.
bool face_usable(const tez_rect& f, const image_handle_t* im)
{
    // Right and bottom are inclusive, so a face with left equal to right passes as one pixel wide.
    // As the main face it is still refused later, because BoundaryCut_FindSeams wants right
    // greater than left.
    return f.right >= f.left && f.bottom >= f.top && f.left < im->width && f.top < im->height && f.right >= 0 &&
           f.bottom >= 0;
}

// A strongly negative margin can turn a region inside out: a face from 0 to 100 with margin -75
// gives left 75 and right 25.
bool region_usable(const tez_rect& r) { return r.right >= r.left && r.bottom >= r.top; }

// Marks the inclusive rectangle (relative to the map) with 1.
void mark_rect(WeightInfo* weight, int32_t l, int32_t t, int32_t r, int32_t b)
{
    // There is no bounds check, so callers clip first. Marks are set and not added, which keeps
    // the weight at 1 where several faces overlap.
    for (int32_t y = t; y <= b; ++y)
        for (int32_t x = l; x <= r; ++x) weight->data[static_cast<size_t>(y) * weight->stride + x] = 1;
}

bool overlaps(const tez_rect& f, const tez_rect& region)
{
    // The comparisons are strict: a face that shares only the region's edge column or row is not
    // counted as overlapping.
    return f.left < region.right && f.right > region.left && f.top < region.bottom && f.bottom > region.top;
}

tez_rect clip_to(const tez_rect& f, const tez_rect& region)
{
    return {f.left > region.left ? f.left : region.left, f.top > region.top ? f.top : region.top,
            f.right < region.right ? f.right : region.right, f.bottom < region.bottom ? f.bottom : region.bottom};
}

// A coordinate of the sub region mapped into the main region; a sub region of
// one pixel maps everything to its start.
int32_t map_coordinate(int32_t v, int32_t sub_lo, int32_t sub_hi, int32_t main_lo, int32_t main_hi)
{
    if (v == sub_lo || sub_hi == sub_lo) return 0;
    // With a sub region from 100 to 300 and a main region 100 wide from edge to edge, 200 maps to
    // 100 * 100 / 200 = 50. The far edge maps exactly to the last column of the map, so clipped
    // input stays inside it. The product is taken in 64 bits.
    return static_cast<int32_t>((int64_t{v - sub_lo} * (main_hi - main_lo)) / (sub_hi - sub_lo));
}

// Shared cleanup for every exit of a run after the crop allocation. It relies on cut having been
// initialised and on weight.data being null when no map was made.
void free_run_blocks(MVCBoundaryInfo* cut, WeightInfo* weight, image_handle_t* crop)
{
    MVCBoundaryInfo_Release(cut);
    tez_free(weight->data);
    weight->data = nullptr;
    tez_free(crop->data);
    crop->data = nullptr;
}

}  // namespace

// Frees what the handle holds but not the handle itself. The zeroing afterwards makes it ready for
// another load and for a second call.
void clear_image_handle(image_handle_t* im)
{
    if (!im) return;
    tez_free(im->data);
    tez_free(im->objects);
    std::memset(im, 0, sizeof *im);
}

// Config is copied, so it only has to be valid during the call. Zeroed memory gives null handles
// and cleared flags, which lets destroy run on a half-built engine.
image_montage_t* image_montage_create(const tez_config* config)
{
    image_montage_t* self;
    if (!(self = (image_montage_t*)tez_calloc(1, sizeof(image_montage_t)))) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "self = (image_montage_t*)tez_calloc(1, sizeof(image_montage_t))");
        return nullptr;
    }
    if (create_image_handle(self) != tez_success) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "create_image_handle(self)");
        image_montage_destroy(self);
        return nullptr;
    }
    std::memcpy(&self->config, config, sizeof self->config);
    self->search_region_margin = kDefaultSearchRegionMargin;
    return self;
}

void image_montage_destroy(image_montage_t* self)
{
    if (!self) return;
    // The contents go before the handle structs, since the pointers to them are stored inside.
    clear_image_handle(self->main_im);
    clear_image_handle(self->sub_im);
    tez_free(self->main_im);
    tez_free(self->sub_im);
    tez_free(self);
}

// Drops both photos but keeps the handles, the config and the margin. A run is refused until both
// photos are set again.
tez_err image_montage_reset(image_montage_t* self)
{
    TEZ_CHECK(check_status(self));
    clear_image_handle(self->main_im);
    clear_image_handle(self->sub_im);
    self->main_loaded = 0;
    self->sub_loaded = 0;
    return tez_success;
}

tez_err image_montage_get_parameters(image_montage_t* self, image_montage_parameters_t* params)
{
    TEZ_CHECK(check_status(self));
    params->search_region_margin = self->search_region_margin;
    return tez_success;
}

// The margin is stored unchecked and takes effect at the next run. A margin of 0 makes the region
// end at the face itself, which leaves no left band for a seam, so that run ends with
// tez_err_invalid_status.
tez_err image_montage_set_parameters(image_montage_t* self, const image_montage_parameters_t* params)
{
    TEZ_CHECK(check_status(self));
    self->search_region_margin = params->search_region_margin;
    return tez_success;
}

// Only the main photo carries a rotation. The run does not apply it and just passes it on with the
// result; the sub photo is stored with 0.
tez_err image_montage_set_main_image(image_montage_t* self, const uint8_t* data, int32_t width, int32_t height,
                                     int32_t stride, uint32_t size, const tez_rect* objects, int32_t num_objects,
                                     int32_t rotation)
{
    TEZ_CHECK(check_status(self));
    return load_image_handle(self->main_im, &self->main_loaded, data, width, height, stride, size, objects,
                             num_objects, rotation);
}

tez_err image_montage_set_sub_image(image_montage_t* self, const uint8_t* data, int32_t width, int32_t height,
                                    int32_t stride, uint32_t size, const tez_rect* objects, int32_t num_objects)
{
    TEZ_CHECK(check_status(self));
    return load_image_handle(self->sub_im, &self->sub_loaded, data, width, height, stride, size, objects,
                             num_objects, 0);
}

// A face from 100 to 200 with margin 50 in a photo 230 wide gives 50 to 229, the right side being
// cut from 250. Left is held only from below and right only from above, so the result can be
// inverted and has to go through region_usable.
tez_rect compute_search_region(const tez_rect* face, int32_t width, int32_t height, int32_t margin)
{
    const int64_t mx = margin_of(int64_t{face->right} - face->left, margin);
    const int64_t my = margin_of(int64_t{face->bottom} - face->top, margin);
    tez_rect r;
    r.left = static_cast<int32_t>(tez_clamp_i64(face->left - mx, 0, INT32_MAX));
    r.top = static_cast<int32_t>(tez_clamp_i64(face->top - my, 0, INT32_MAX));
    r.right = static_cast<int32_t>(tez_clamp_i64(face->right + mx, INT32_MIN, int64_t{width} - 1));
    r.bottom = static_cast<int32_t>(tez_clamp_i64(face->bottom + my, INT32_MIN, int64_t{height} - 1));
    return r;
}

// The map has the size of the main region and must come in zeroed. The two chosen faces are left
// out. Other faces of the main photo are clipped and shifted, while those of the sub photo are
// also scaled, because the crop is stretched to the main region.
void fill_weight_map(WeightInfo* weight, const image_handle_t* main_im, const tez_rect* main_region,
                     int32_t idx_on_main, const image_handle_t* sub_im, const tez_rect* sub_region, int32_t idx_on_sub)
{
    const tez_rect& mr = *main_region;
    const tez_rect& sr = *sub_region;
    for (int32_t i = 0; i < main_im->num_objects; ++i) {
        if (i == idx_on_main || !overlaps(main_im->objects[i], mr)) continue;
        const tez_rect c = clip_to(main_im->objects[i], mr);
        mark_rect(weight, c.left - mr.left, c.top - mr.top, c.right - mr.left, c.bottom - mr.top);
    }
    for (int32_t i = 0; i < sub_im->num_objects; ++i) {
        if (i == idx_on_sub || !overlaps(sub_im->objects[i], sr)) continue;
        const tez_rect c = clip_to(sub_im->objects[i], sr);
        mark_rect(weight, map_coordinate(c.left, sr.left, sr.right, mr.left, mr.right),
                  map_coordinate(c.top, sr.top, sr.bottom, mr.top, mr.bottom),
                  map_coordinate(c.right, sr.left, sr.right, mr.left, mr.right),
                  map_coordinate(c.bottom, sr.top, sr.bottom, mr.top, mr.bottom));
    }
}

tez_err resize_cropped_image(image_handle_t* crop, const image_handle_t* sub, const tez_rect* region)
{
    if (!region) return tez_err_invalid_argument;
    // Steps are in 1/1024 of a source pixel and separate per axis, so the two regions may differ
    // in shape. A span of 99 over 200 columns gives a step of 506; the last column lies at 199 *
    // 506 = 100694, which is pixel 98 plus 342/1024, so its right neighbour 99 is still in the
    // region.
    const int64_t xstep = ((int64_t{region->right} - region->left) << 10) / crop->width;
    const int64_t ystep = ((int64_t{region->bottom} - region->top) << 10) / crop->height;
    for (int32_t r = 0; r < crop->height; ++r) {
        const int64_t fy = r * ystep;
        const int32_t row0 = region->top + static_cast<int32_t>(fy >> 10);
        const uint32_t f = static_cast<uint32_t>(fy & 1023);
        // The next row lies in the region except for a region one row high,
        // where it has no weight; keep the read inside the region.
        const int32_t row1 = row0 + 1 <= region->bottom ? row0 + 1 : row0;
        const uint8_t* src0 = sub->data + static_cast<size_t>(row0) * sub->stride;
        const uint8_t* src1 = sub->data + static_cast<size_t>(row1) * sub->stride;
        uint8_t* dst = crop->data + static_cast<size_t>(r) * crop->stride;
        for (int32_t c = 0; c < crop->width; ++c) {
            const int64_t fx = c * xstep;
            const int32_t col0 = region->left + static_cast<int32_t>(fx >> 10);
            const uint32_t g = static_cast<uint32_t>(fx & 1023);
            const int32_t col1 = col0 + 1 <= region->right ? col0 + 1 : col0;
            const uint8_t* p00 = src0 + 4 * static_cast<size_t>(col0);
            const uint8_t* p01 = src0 + 4 * static_cast<size_t>(col1);
            const uint8_t* p10 = src1 + 4 * static_cast<size_t>(col0);
            const uint8_t* p11 = src1 + 4 * static_cast<size_t>(col1);
            for (int32_t k = 0; k < 3; ++k) {
                // The four weights add up to 1024 * 1024, so the sum is at most 255 * 2^20, which
                // fits in 32 unsigned bits, and the shift by 20 restores a byte. Only three
                // channels are written, so the crop's fourth byte must not be relied on.
                const uint32_t v = ((p00[k] * (1024 - g) + p01[k] * g) * (1024 - f)) + p10[k] * f * (1024 - g) +
                                   p11[k] * f * g;
                dst[4 * c + k] = static_cast<uint8_t>(v >> 20);
            }
        }
    }
    return tez_success;
}

// Out is written only on success, so after an error it still holds what the caller put there.
tez_err image_montage_run(image_montage_t* self, int32_t idx_on_main, int32_t idx_on_sub, tez_image* out)
{
    if (!self || !out) TEZ_RAISE(tez_err_invalid_argument);
    if (!self->main_loaded || !self->main_im) {
        tez_log_error("### No main image has been loaded.", tez_err_invalid_status);
        return tez_err_invalid_status;
    }
    if (!self->sub_loaded || !self->sub_im) {
        tez_log_error("### No sub image has been loaded.", tez_err_invalid_status);
        return tez_err_invalid_status;
    }
    const image_handle_t* main_im = self->main_im;
    const image_handle_t* sub_im = self->sub_im;
    if (idx_on_main < 0 || idx_on_sub < 0 || idx_on_main >= main_im->num_objects ||
        idx_on_sub >= sub_im->num_objects) {
        tez_log_error("### Invalid index argument", tez_err_invalid_argument);
        return tez_err_invalid_argument;
    }
    const tez_rect& main_face = main_im->objects[idx_on_main];
    const tez_rect& sub_face = sub_im->objects[idx_on_sub];
    // Inverted faces, faces outside their photo and margins that shrink a
    // region to nothing leave no crop to make: refuse them here.
    if (!face_usable(main_face, main_im) || !face_usable(sub_face, sub_im)) TEZ_RAISE(tez_err_invalid_argument);

    MVCBoundaryInfo cut;
    // Has to come before the first possible cleanup, which would otherwise free random pointers.
    MVCBoundaryInfo_Init(&cut);
    WeightInfo weight = {0, 0, 0, nullptr};
    const tez_rect main_region =
        compute_search_region(&main_face, main_im->width, main_im->height, self->search_region_margin);
    const tez_rect sub_region = compute_search_region(&sub_face, sub_im->width, sub_im->height, self->search_region_margin);
    if (!region_usable(main_region) || !region_usable(sub_region)) TEZ_RAISE(tez_err_invalid_argument);
    const int32_t w = main_region.right - main_region.left + 1;
    const int32_t h = main_region.bottom - main_region.top + 1;
    const size_t area = static_cast<size_t>(w) * h;

    // With a single face in each photo there is nothing to protect. The map then stays null and
    // the seams are searched without weights.
    if (main_im->num_objects > 1 || sub_im->num_objects > 1) {
        // Zero means unprotected, so the map needs cleared memory.
        weight = {w, h, w, static_cast<int32_t*>(tez_calloc(area, sizeof(int32_t)))};
        if (!weight.data) TEZ_RAISE(tez_err_nomem);
        fill_weight_map(&weight, main_im, &main_region, idx_on_main, sub_im, &sub_region, idx_on_sub);
    }

    image_handle_t crop_image = {};
    crop_image.width = w;
    crop_image.height = h;
    crop_image.stride = 4 * w;
    crop_image.data = static_cast<uint8_t*>(tez_malloc(4 * area));
    if (!crop_image.data) {
        free_run_blocks(&cut, &weight, &crop_image);
        TEZ_RAISE(tez_err_nomem);
    }
    crop_image.size = static_cast<uint32_t>(4 * area);
    const tez_rect search_region_in_sub = sub_region;
    tez_err err = resize_cropped_image(&crop_image, self->sub_im, &search_region_in_sub);
    if (err != tez_success) {
        TEZ_LOG_EXCEPTION_FROM(err, "resize_cropped_image(&crop_image, self->sub_im, &search_region_in_sub)");
        free_run_blocks(&cut, &weight, &crop_image);
        return err;
    }

    // Relative to the region, held within one pixel of it: farther values cut
    // the same bands and keep the sums inside 32 bits.
    tez_rect face;
    // A face starting at 100 in a region starting at 50 becomes 50, the form BoundaryCut expects.
    face.left = static_cast<int32_t>(tez_clamp_i64(int64_t{main_face.left} - main_region.left, -1, w));
    face.top = static_cast<int32_t>(tez_clamp_i64(int64_t{main_face.top} - main_region.top, -1, h));
    face.right = static_cast<int32_t>(tez_clamp_i64(int64_t{main_face.right} - main_region.left, -1, w));
    face.bottom = static_cast<int32_t>(tez_clamp_i64(int64_t{main_face.bottom} - main_region.top, -1, h));

    // The 0 leaves the photo's own border points without a colour difference. The crop already has
    // exactly the region's size, which the seam search requires.
    err = static_cast<tez_err>(
        BoundaryCut(main_im, &crop_image, weight.data ? &weight : nullptr, &main_region, &face, 0, &cut));
    if (err != tez_success) {
        tez_log_error("### Error: BoundaryCut(%d)\n", err);
        free_run_blocks(&cut, &weight, &crop_image);
        return err;
    }

    image_handle_t output = {};
    output.width = main_im->width;
    output.height = main_im->height;
    output.stride = main_im->stride;
    output.size = main_im->size;
    output.rotation = main_im->rotation;
    // The result keeps the main photo's stride and size, including any row padding, so the whole
    // byte size is allocated and not width times height.
    output.data = static_cast<uint8_t*>(tez_malloc(main_im->size));
    if (!output.data) {
        tez_log_error("### Error: Malloc output_image data-field\n");
        free_run_blocks(&cut, &weight, &crop_image);
        return tez_err_nomem;
    }
    err = static_cast<tez_err>(Blending(main_im, &crop_image, &main_region, &cut, 1, &output));
    // Nothing after blending needs the working blocks, so they are freed before the result is
    // examined and both outcomes share one call.
    free_run_blocks(&cut, &weight, &crop_image);
    if (err != tez_success) {
        tez_log_error("### Error: Blending(%d)\n", err);
        tez_free(output.data);
        return err;
    }
    // The pixel buffer passes to the caller here, who has to release it; the engine keeps no
    // pointer to it.
    out->data = output.data;
    out->size = main_im->size;
    out->width = main_im->width;
    out->height = main_im->height;
    out->stride = main_im->stride;
    out->rotation = main_im->rotation;
    out->format = tez_image_format_rgba32;
    return tez_success;
}
