// The exported face detection engine: the handle with its published limits,
// the public parameters and their mapping onto the detector's bit sets and
// budgets, the gray view of the caller's image, and the result records.
#include <cmath>
#include <cstring>

#include "face_detection/tez_face_detection_internal.h"
#include "foundation/tez_engine.h"
#include "models/model_tables.h"

// Checks and translates a caller's requests, runs a face detector on a gray view of the image and
// copies its findings into the caller's records. Creation makes the detector, then reads the
// default parameters and published limits back from it, and later parameter checks compare against
// those limits. The still and preview runs share one detector and one result buffer. Both derive a
// face size and a pixel budget from the image dimensions; preview repeats this when the stored
// frame size differs, so zeroing that size is how other calls force a recomputation.
static_assert(sizeof(tez_face_detection) == 32, "version block, then the published limits");
static_assert(sizeof(tez_face_detection_parameters) == 16, "five parameter words");
static_assert(sizeof(tez_face_detection_result) == 32, "rect and four i32 words");


namespace {

constexpr float kDefaultMinFaceRatio = 0.076f;
constexpr uint32_t kDefaultRolloverFrames = 30;

const tez_engine_rules kRules = {tez_engine_default_config("TEZ 1.0.1-314 - Face Detection 2.7.0-OPT1.1"),
                                  tez_engine_logs::before_checks, true};

// The twelve pyramid level sizes (shorter side) of a full search.
const int32_t kLevelSizes[12] = {32, 42, 55, 72, 95, 125, 164, 215, 283, 371, 487, 640};

tez_err check_status(const tez_face_detection_internal_t* self) { return tez_engine_status(self->fd); }

// Refuses an unsupported configuration first, then checks the model tables, and creates the
// detector last. The pointer goes straight into the caller's slot, so the handle already owns the
// detector if a later creation step fails.
tez_err create_face_detector(const tez_config* config, face_detector_t** fd)
{
    if (!tez_engine_config_supported(kRules, config)) TEZ_RAISE(tez_err_not_supported);
    TEZ_CHECK(tez_model_check(tez_model_table::face_detection_cascades, TEZ_HERE));
    TEZ_CHECK_ALLOC_FROM(*fd = face_detector_create(config), "*fd = face_detector_create(config, 0, 0)");
    return tez_success;
}

// Tests the widest flag first, because a set that holds several flags must report its largest
// range: frontal plus half profile gives 67, not 45. With none of the three flags set the range is
// 0.
uint16_t rop_flag_to_range(uint32_t rop_flag)
{
    if (rop_flag & FD_ROP_PROFILE) return 90;
    if (rop_flag & FD_ROP_HALF_PROFILE) return 67;
    if (rop_flag & FD_ROP_FRONTAL) return 45;
    return 0;
}

// Takes the face count and both angle ranges from the detector's own settings, so the public copy
// starts out in agreement with it. The face ratio and the rollover count come from the constants
// above; they reach the detector later, as a pixel size and a budget, once an image size is known.
tez_err set_default_parameters(tez_face_detection_internal_t* self)
{
    face_detector_param_t fd_params;
    TEZ_CHECK(face_detector_get_parameters(self->fd, &fd_params));
    self->params.max_num_faces = fd_params.max_num_faces;
    self->params.min_face_ratio = kDefaultMinFaceRatio;
    rip_flag_to_range(fd_params.rip_flag, &self->params.rip_range);
    self->params.rop_range = rop_flag_to_range(fd_params.rop_flag);
    self->params.num_rollover_frames = kDefaultRolloverFrames;
    return tez_success;
}

// Fills the limits that check_parameters tests against, so it has to succeed before a handle
// accepts new parameters.
tez_err update_public_info(tez_face_detection_internal_t* self, const tez_config* config)
{
    face_detector_param_t fd_params;
    TEZ_CHECK(face_detector_get_parameters(self->fd, &fd_params));
    tez_face_detection& pub = self->pub;
    pub.version = config->version;
    pub.max_supported_num_faces = fd_params.max_supported_num_faces;
    pub.min_supported_face_size = fd_params.min_supported_face_size;
    rip_flag_to_range(fd_params.supported_rip_flag, &pub.max_supported_rip_range);
    pub.rip_range_resolution = fd_params.supported_rip_flag & FD_RIP_67 ? 45 : 30;
    uint32_t rop = fd_params.supported_rop_flag;
    pub.max_supported_rop_range = rop_flag_to_range(rop);
    pub.rop_range_resolution = rop & FD_ROP_HALF_PROFILE ? 45 : 90;
    return tez_success;
}

// Spreads the pixels of one full search over the rollover frames. For a 1280 x 640 image and a
// minimum face of 100, calculate_TCP gives 125086, and 30 frames leave 4169 pixels per frame. The
// frame count must not be zero; check_parameters refuses that value.
int32_t calculate_MCP(int32_t width, int32_t height, int32_t min_face_size, uint32_t num_rollover_frames)
{
    int32_t tcp = calculate_TCP(width, height, min_face_size);
    int32_t mcp = int32_t(tcp / int64_t(num_rollover_frames));
    tez_log_debug("tcp : %d, roll_over : %d, mcp : %d min_face_size(%d) @ %s():%d", tcp, int32_t(num_rollover_frames),
                  mcp, min_face_size, __func__, __LINE__);
    return mcp;
}

// The ratio applies to the shorter side and the product is truncated: 640 x 0.076 = 48.64 gives
// 48. No lower limit is applied, so a small ratio can give 0.
int32_t min_face_size_for(int32_t width, int32_t height, float ratio)
{
    int32_t short_side = width < height ? width : height;
    return int32_t(float(short_side) * ratio);
}

// Turns the stored ratio and rollover count into detector settings for one image size. The
// remaining settings are read from the detector and written back unchanged.
tez_err update_image_size(tez_face_detection_internal_t* self, int32_t width, int32_t height)
{
    face_detector_param_t fd_params;
    TEZ_CHECK(face_detector_get_parameters(self->fd, &fd_params));
    int32_t min_face_size = min_face_size_for(width, height, self->params.min_face_ratio);
    // Raised to the minimum before the budget is computed, since the face size decides how many
    // pyramid levels are counted.
    if (min_face_size < fd_params.min_supported_face_size) min_face_size = fd_params.min_supported_face_size;
    fd_params.min_face_size = min_face_size;
    // Held in 64 bits because the rotation factor of up to 4 can push a large budget past 32 bits;
    // the clamp below brings it back into range.
    int64_t mcp = calculate_MCP(width, height, min_face_size, self->params.num_rollover_frames);
    uint16_t range = 0;
    rip_flag_to_range(fd_params.rip_flag, &range);
    // Wider in-plane ranges scan more rotations per frame.
    mcp *= range < 90 ? 1 : range < 180 ? 3 : 4;
    fd_params.max_computable_pixels = tez_clamp_i32(mcp);
    tez_log_debug("mcp(%d)  min_face_size(%d), rollover(%d) @ %s():%d", fd_params.max_computable_pixels,
                  fd_params.min_face_size, int32_t(self->params.num_rollover_frames), __func__, __LINE__);
    TEZ_CHECK(face_detector_set_parameters(self->fd, &fd_params));
    return tez_success;
}

// Tests a complete parameter set without changing anything. Range limits are inclusive, and a zero
// rollover count is refused because calculate_MCP divides by it.
tez_err check_parameters(const tez_face_detection_internal_t* self, const tez_face_detection_parameters* params)
{
    const tez_face_detection& pub = self->pub;
    // Written so that a NaN ratio fails too.
    bool ratio_ok = params->min_face_ratio >= 0.0f && params->min_face_ratio <= 1.0f;
    if (params->max_num_faces < 1 || params->max_num_faces > pub.max_supported_num_faces || !ratio_ok ||
        params->rip_range > pub.max_supported_rip_range || params->rop_range > pub.max_supported_rop_range ||
        params->num_rollover_frames == 0)
        return tez_err_invalid_argument;
    return tez_success;
}

// The masks are nested: each wider step keeps the lower bits and adds one more, so a range of 45
// gives 3 and a range of 90 gives 31. The caller intersects the mask with the supported flags, so
// bits the detector lacks drop out.
uint32_t rip_range_to_mask(uint32_t r)
{
    if (r <= 15) return 1;
    if (r <= 45) return 3;
    if (r <= 67) return 7;
    if (r <= 75) return 15;
    if (r <= 105) return 31;
    if (r <= 135) return 63;
    if (r <= 157) return 127;
    return 255;  // the 180 bit is never asked for
}

uint32_t rop_range_to_mask(uint32_t r) { return r <= 45 ? 1 : r < 68 ? 3 : 7; }

void log_applied_parameters(const face_detector_param_t& fd_params, const tez_face_detection_parameters& p)
{
    const char* fn = "tez_face_detection_set_parameters";
    tez_log_debug("fd_params.max_num_faces : %d @ %s():%d", int32_t(fd_params.max_num_faces), fn, __LINE__);
    tez_log_debug("new_params.rip_range : %d @ %s():%d", int32_t(p.rip_range), fn, __LINE__);
    tez_log_debug("fd_params.rip_flag : %d @ %s():%d", int32_t(fd_params.rip_flag), fn, __LINE__);
    tez_log_debug("new_params.rop_range : %d @ %s():%d", int32_t(p.rop_range), fn, __LINE__);
    tez_log_debug("fd_params.rop_flag : %d @ %s():%d", int32_t(fd_params.rop_flag), fn, __LINE__);
    tez_log_debug("new_params.min_face_ratio : %f @ %s():%d", double(p.min_face_ratio), fn, __LINE__);
    tez_log_debug("fd_params.min_face_size : %d @ %s():%d", fd_params.min_face_size, fn, __LINE__);
    tez_log_debug("new_params.num_rollover_frames : %d @ %s():%d", int32_t(p.num_rollover_frames), fn, __LINE__);
    tez_log_debug("fd_params.max_computable_pixels : %d @ %s():%d", fd_params.max_computable_pixels, fn, __LINE__);
}

// Luma-first formats need no conversion, so the gray record is a copy that still points at the
// caller's pixels. For other formats the samples live in the buffer and the gray record is a
// second view of them. The buffer must therefore outlive the gray record, and the gray record must
// not be destroyed itself.
tez_err fetch_gray_image(const tez_image* image, tez_image* gray, tez_image* buffer)
{
    if (tez_image_format_is_luma_first(image->format)) {
        *gray = *image;
        return tez_success;
    }
    TEZ_CHECK(tez_image_sample_gray(buffer, image, 1));
    *gray = *buffer;
    return tez_success;
}

// The arguments of both runs: an image record the engine can read (a known
// format, a non-empty geometry and a block that covers it) and room for at
// least one result.
tez_err check_run_arguments(const tez_face_detection* handle, const tez_image* image,
                            const tez_face_detection_result* results, int32_t capacity)
{
    if (!handle || !image || !results || capacity < 1) return tez_err_invalid_argument;
    // The format is settled before the geometry, so an unknown format with bad dimensions reports
    // not supported rather than an invalid argument.
    if (!tez_image_format_is_known(image->format)) return tez_err_not_supported;
    if (image->width < 1 || image->height < 1 || !tez_image_is_readable(image)) return tez_err_invalid_argument;
    return tez_success;
}

// Copies the first faces up to the capacity, drops the rest and returns the number written. With
// three faces and room for two it returns 2. Without ids the tracking field is set to 0, so no old
// value stays in the caller's record.
int32_t write_results(const face_detector_result_t& r, bool with_ids, tez_face_detection_result* results,
                      int32_t capacity)
{
    int32_t n = r.num_faces < capacity ? r.num_faces : capacity;
    for (int32_t i = 0; i < n; ++i) {
        results[i].rect = r.rects[i];
        results[i].confidence = confidence_from_cost(r.confidences[i]);
        results[i].rip_angle = r.rips[i];
        results[i].rop_angle = r.rops[i];
        results[i].tracking_id = with_ids ? r.tracking_ids[i] : 0;
    }
    return n;
}

}  // namespace

TEZ_ENGINE_HANDLE(tez_face_detection, tez_face_detection_internal_t);

// Pixels of the pyramid levels that a full search for faces of at least
// min_face_size visits. 64-bit sums: very long images overflow 32 bits.
int32_t calculate_TCP(int32_t width, int32_t height, int32_t min_face_size)
{
    int32_t short_side = width < height ? width : height;
    int32_t long_side = width < height ? height : width;
    double ratio = double(long_side) / double(short_side);
    int64_t total = 0;
    for (int32_t s : kLevelSizes) {
        // At level s the shorter side shrinks to s pixels, so a 32-pixel window covers about
        // short_side x 32 / s image pixels, rounded here to the nearest. Sizes ascend, so the
        // first level whose window is smaller than the wanted face ends the search. With a short
        // side of 640 and a minimum of 100, level 164 covers 125 and counts, while 215 covers 95
        // and stops the loop.
        if (min_face_size > (int64_t(short_side) * 32 + s / 2) / s) break;
        double level_long = s * ratio;
        // The long side is capped before the cast, because converting a double outside the
        // integer's range is undefined. The capped value times 640 still fits in 64 bits.
        total += int64_t(s) * (level_long >= double(INT32_MAX) ? INT32_MAX : int64_t(level_long));
    }
    return tez_clamp_i32(total);
}

// Maps a cost to a score that falls as the cost rises: 0 gives 100, 512 gives 75 and 1024 or more
// gives 50. Clamping first also keeps the multiplication by 50 from wrapping.
int32_t confidence_from_cost(uint32_t c)
{
    if (c > 1024) c = 1024;
    return 100 - int32_t((c * 50) / 1024);
}

extern "C" {

tez_err tez_face_detection_get_default_config(tez_config* config)
{
    return tez_engine_get_default_config(kRules, config);
}

// Accepts null. The preview image record is left alone because its pixels belong either to the
// caller or to the buffer released here.
void tez_face_detection_destroy(tez_face_detection* handle)
{
    if (!handle) return;
    tez_face_detection_internal_t* self = tez_internal(handle);
    face_detector_destroy(self->fd);
    tez_image_destroy(&self->preview_image_buffer);
    tez_free(self);
}

// The zeroed allocation leaves the preview size at 0 x 0, which no accepted image can match, so
// the first preview frame computes its settings. The partial guard has the destroy function at
// hand until the finished handle is delivered.
tez_err tez_face_detection_create(const tez_config* config, tez_face_detection** handle)
{
    tez_face_detection_internal_t* self;
    TEZ_ENGINE_ALLOCATE(handle, self,
                        (tez_face_detection_internal_t*)tez_calloc(1, sizeof(tez_face_detection_internal_t)));
    tez_engine_partial partial(&self->pub, tez_face_detection_destroy);
    const tez_config* tez_fd_config = tez_engine_config(kRules, config);
    TEZ_CHECK(create_face_detector(tez_fd_config, &self->fd));
    TEZ_CHECK(set_default_parameters(self));
    TEZ_CHECK(update_public_info(self, tez_fd_config));
    return partial.deliver(kRules, tez_fd_config, handle);
}

// Zeroing the size makes the next preview frame recompute face size and budget. The public
// parameters and the conversion buffer are kept.
tez_err tez_face_detection_reset(tez_face_detection* handle)
{
    if (!handle) TEZ_RAISE(tez_err_invalid_argument);
    tez_face_detection_internal_t* self = tez_internal(handle);
    TEZ_CHECK(check_status(self));
    self->preview_width = 0;
    self->preview_height = 0;
    std::memset(&self->preview_image, 0, sizeof self->preview_image);
    TEZ_CHECK(face_detector_reset(self->fd));
    return tez_success;
}

// Applies the fields that differ from the stored set and stores the new set last, so a set the
// detector refuses does not become the current one.
tez_err tez_face_detection_set_parameters(tez_face_detection* handle, const tez_face_detection_parameters* params)
{
    if (!handle || !params) TEZ_RAISE(tez_err_invalid_argument);
    tez_face_detection_internal_t* self = tez_internal(handle);
    TEZ_CHECK(check_status(self));
    TEZ_CHECK(check_parameters(self, params));
    face_detector_param_t fd_params;
    TEZ_CHECK(face_detector_get_parameters(self->fd, &fd_params));
    const face_detector_param_t before = fd_params;
    // A reference to the stored set, not a copy, so the comparisons below must come before the
    // assignment at the end.
    const tez_face_detection_parameters& old = self->params;

    if (params->max_num_faces != old.max_num_faces) fd_params.max_num_faces = params->max_num_faces;
    if (params->rip_range != old.rip_range)
        fd_params.rip_flag = fd_params.supported_rip_flag & rip_range_to_mask(params->rip_range);
    if (params->rop_range != old.rop_range)
        fd_params.rop_flag = fd_params.supported_rop_flag & rop_range_to_mask(params->rop_range);

    // Without a current preview size, ratio and rollover changes are just stored; the next run
    // feeds them to update_image_size. This is also the state after a reset or a still image.
    const bool size_known = self->preview_width > 0 && self->preview_height > 0;
    bool rollover_changed = false;
    if (size_known) {
        // No lower bound here: a size under the supported minimum is refused below.
        if (params->min_face_ratio != old.min_face_ratio)
            fd_params.min_face_size =
                min_face_size_for(self->preview_width, self->preview_height, params->min_face_ratio);
        if (params->num_rollover_frames != old.num_rollover_frames) {
            rollover_changed = true;
            // Uses the face size that a changed ratio may just have replaced, so this step has to
            // follow the ratio step.
            fd_params.max_computable_pixels = calculate_MCP(self->preview_width, self->preview_height,
                                                            fd_params.min_face_size, params->num_rollover_frames);
        }
    }
    // The rollover flag is needed because two different frame counts can divide down to the same
    // budget, which the comparison alone would take for no change.
    if (std::memcmp(&before, &fd_params, sizeof fd_params) != 0 || rollover_changed) {
        TEZ_CHECK(face_detector_set_parameters(self->fd, &fd_params));
        log_applied_parameters(fd_params, *params);
    }
    self->params = *params;
    return tez_success;
}

tez_err tez_face_detection_get_parameters(tez_face_detection* handle, tez_face_detection_parameters* params)
{
    if (!handle || !params) TEZ_RAISE(tez_err_invalid_argument);
    tez_face_detection_internal_t* self = tez_internal(handle);
    TEZ_CHECK(check_status(self));
    *params = self->params;
    return tez_success;
}

// Returns the number of records written, or a negative error. Tracking ids are reported as 0 here.
int32_t tez_face_detection_run_in_image(tez_face_detection* handle, const tez_image* image,
                                        tez_face_detection_result* results, int32_t capacity)
{
    tez_err err = check_run_arguments(handle, image, results, capacity);
    if (err != tez_success) TEZ_RAISE(err);
    tez_face_detection_internal_t* self = tez_internal(handle);
    TEZ_CHECK(check_status(self));
    tez_image gray_image = {};
    tez_image gray_image_buffer = {};
    // The guard is given the buffer and not gray_image, which may point at the caller's own
    // pixels.
    tez_image_guard guard = {&gray_image_buffer};
    TEZ_CHECK(fetch_gray_image(image, &gray_image, &gray_image_buffer));
    TEZ_CHECK(update_image_size(self, gray_image.width, gray_image.height));
    // The detector now holds the still image's face size and budget: the next
    // preview frame must recompute its own, whatever its size.
    self->preview_width = self->preview_height = 0;
    int32_t n = face_detector_find_in_image(self->fd, gray_image.data, gray_image.width, gray_image.height,
                                            gray_image.stride, gray_image.rotation, &self->result);
    if (n < 0) TEZ_RAISE(tez_err(n));
    return write_results(self->result, false, results, capacity);
}

// Returns a count or a negative error like the still run, but fills in tracking ids. The image
// record and conversion buffer live in the handle, so the buffer can be used again from frame to
// frame.
int32_t tez_face_detection_run_in_preview(tez_face_detection* handle, const tez_image* image,
                                          tez_face_detection_result* results, int32_t capacity)
{
    tez_err err = check_run_arguments(handle, image, results, capacity);
    if (err != tez_success) TEZ_RAISE(err);
    tez_face_detection_internal_t* self = tez_internal(handle);
    TEZ_CHECK(check_status(self));
    TEZ_CHECK(fetch_gray_image(image, &self->preview_image, &self->preview_image_buffer));
    // Settings depend on the dimensions and not on the pixels, so frames of an unchanged size skip
    // the recomputation.
    if (self->preview_image.width != self->preview_width || self->preview_image.height != self->preview_height) {
        self->preview_width = self->preview_image.width;
        self->preview_height = self->preview_image.height;
        err = update_image_size(self, self->preview_image.width, self->preview_image.height);
        if (err != tez_success) {
            // Forget the size so that the next frame tries again.
            self->preview_width = self->preview_height = 0;
            TEZ_LOG_EXCEPTION_FROM(err, "update_preview_size(self, self->preview_image.width, "
                                        "self->preview_image.height)");
            return err;
        }
    }
    int32_t n = face_detector_find_in_preview(self->fd, self->preview_image.data, self->preview_image.width,
                                              self->preview_image.height, self->preview_image.stride,
                                              self->preview_image.rotation, &self->result);
    if (n < 0) TEZ_RAISE(tez_err(n));
    return write_results(self->result, true, results, capacity);
}

}  // extern "C"
