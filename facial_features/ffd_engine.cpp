// The parts that eye detection and mouth detection share.
#include "facial_features/ffd_engine.h"

namespace {

// The face box moves down by 85/1024 of its height and grows by 108/1024 of
// its size on each side before the warp (Q10).
constexpr int32_t kShiftX = 0, kShiftY = 85, kBoxScale = 808;
// Corner offsets from the box centre are bounded so that the rotated
// corners stay far inside 32 bits.
constexpr int64_t kOffsetLimit = int64_t(1) << 26;

// A slot is unsure when its kept group never grew past 10 windows, even at
// the last relaxation level (no window at all passing included): its group
// mean then rests on a handful of windows, and the landmark's trained mean
// place in the box is the better guess.
bool slot_is_unsure(const ffd_model_t* m) { return m->level >= 3; }

}  // namespace

void rotate_face_corners(const tez_rect& face, int64_t angle, int32_t corners[4])
{
    const int64_t cx = (int64_t(face.left) + face.right) >> 1, cy = (int64_t(face.top) + face.bottom) >> 1;
    const int64_t xs[2] = {face.left, face.right}, ys[2] = {face.top, face.bottom};
    for (int32_t i = 0; i < 2; ++i) {
        tez_point d = {int32_t(tez_clamp_i64(xs[i] - cx, -kOffsetLimit, kOffsetLimit)),
                       int32_t(tez_clamp_i64(ys[i] - cy, -kOffsetLimit, kOffsetLimit))};
        if (angle != 0) tez_warp_rotation_degree(&d, &d, int32_t(angle % 360));
        corners[2 * i] = int32_t(tez_clamp_i64(cx + d.x, INT32_MIN, INT32_MAX));
        corners[2 * i + 1] = int32_t(tez_clamp_i64(cy + d.y, INT32_MIN, INT32_MAX));
    }
}

tez_err create_face_feature_detector(const tez_config* config, ffd_t** ffd)
{
    if (!tez_engine_config_supported(config)) TEZ_RAISE(tez_err_not_supported);
    TEZ_CHECK_ALLOC(*ffd = ffd_create());
    (*ffd)->shift_x = kShiftX;
    (*ffd)->shift_y = kShiftY;
    (*ffd)->box_scale = kBoxScale;
    return tez_success;
}

bool feature_image_ok(const tez_image* image)
{
    if (image->format < tez_image_format_nv12 || image->format > tez_image_format_nv21) return true;
    return image->width >= 1 && image->height >= 1 && tez_image_is_readable(image);
}

void settle_unsure_landmarks(ffd_t* ffd, uint32_t mask)
{
    for (int32_t k = 0; k < FFD_MAX_SLOTS; ++k) {
        const ffd_model_t* m = ffd->models[k];
        if (!(mask >> k & 1u) || !m || !slot_is_unsure(m)) continue;
        ffd_place_prior(ffd, k);
    }
}

tez_point ffd_prior_point(const ffd_t* ffd, int32_t k)
{
    const ffd_model_t* m = ffd->models[k];
    tez_point p;
    ffd_buffer_to_image(ffd, m->prior_x - ffd->left, m->prior_y - ffd->top, &p.x, &p.y);
    return p;
}

void ffd_place_prior(ffd_t* ffd, int32_t k)
{
    const tez_point p = ffd_prior_point(ffd, k);
    ffd->x[k] = p.x;
    ffd->y[k] = p.y;
}

tez_err locate_face_features(ffd_t* ffd, const tez_image* image, const tez_rect* face, int32_t rip, uint32_t mask,
                             tez_log_site site, bool* no_face)
{
    tez_image gray_image_buffer = {};
    tez_image gray = *image;
    if (!tez_image_format_is_luma_first(image->format)) {
        tez_err err = tez_image_sample_gray(&gray_image_buffer, image, 1);
        if (err != tez_success) {
            TEZ_LOG_EXCEPTION_AT(site, err, "from tez_image_sample_gray(&gray_image_buffer, image, 1)");
            tez_image_destroy(&gray_image_buffer);
            return err;
        }
        gray = gray_image_buffer;
    }
    *no_face = face->left == 0 && face->top == 0 && face->right == 0 && face->bottom == 0;
    tez_err err = tez_success;
    if (!*no_face) {
        ffd->active_mask = mask;
        int32_t corners[4];
        rotate_face_corners(*face, int64_t(gray.rotation) + rip, corners);
        err = ffd_run(ffd, gray.data, gray.width, gray.height, corners, gray.stride);
        if (err == tez_success) settle_unsure_landmarks(ffd, mask);
        if (err != tez_success)
            TEZ_LOG_EXCEPTION_AT(site, err, "from ffd_run(ffd, gray.data, gray.width, gray.height, corners, gray.stride)");
    }
    tez_image_destroy(&gray_image_buffer);
    return err;
}
