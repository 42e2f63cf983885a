// The CPU skin smoothing engine: skin map, then filter and blend over the regions.
#include "skin_smoothing/skin_smoothing.h"

#include <cmath>
#include <cstring>

#include "foundation/tez_internal.h"

namespace {

// Smooths the skin of a frame on the CPU in two stages: the detector builds a skin map, then the
// blender filters the input and writes the result under that map, region by region. The run method
// checks everything first, derives the filter sizes from the frame size and the strength, and
// passes them down both stages. The object owns its config copy, its parameters and both stages;
// the constructor builds them in that order and release frees them together. Construction reports
// failure through a status, so construct_status() has to be read before the engine is used. The
// strength set by set_parameters stays in force across runs and resets.
constexpr int32_t kDefaultStrength = 5;

// Only the range sigma in run depends on this: YUV formats get a smaller scale than the others.
bool is_yuv(int32_t format)
{
    return format == tez_image_format_nv12 || format == tez_image_format_yv12 || format == tez_image_format_yuy2 ||
           format == tez_image_format_nv21;
}

}  // namespace

skin_smoothing_t::skin_smoothing_t(const tez_config* config_in)
{
    // Each step returns at its first failure. The members start as null in the class, so
    // fail_construction can release a half-built object whatever step it stopped at.
    if (!config_in) {
        TEZ_LOG_EXCEPTION(tez_err_invalid_argument);
        fail_construction(TEZ_HERE, tez_err_invalid_argument);
        return;
    }
    // The engine keeps its own copy, and both stages are created from that copy rather than from
    // the caller's struct.
    if (!(config = (tez_config*)tez_malloc(sizeof(tez_config)))) {
        TEZ_LOG_EXCEPTION(tez_err_nomem);
        fail_construction(TEZ_HERE, tez_err_nomem);
        return;
    }
    *config = *config_in;
    if (!(parameter = (skin_smoothing_parameter_t*)tez_malloc(sizeof *parameter))) {
        TEZ_LOG_EXCEPTION(tez_err_nomem);
        fail_construction(TEZ_HERE, tez_err_nomem);
        return;
    }
    *parameter = {kDefaultStrength, kDefaultStrength};
    // Creation reports failure only as null, so any cause is recorded here as out of memory.
    if (!(skin_detector = skin_detector_create(config))) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "this->skin_detector = skin_detector_create(config)");
        fail_construction(TEZ_HERE, tez_err_nomem);
        return;
    }
    if (!(bilateral_filter_blender = bilateral_filter_blender_create(config))) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "this->bilateral_filter_blender = bilateral_filter_blender_create(config)");
        fail_construction(TEZ_HERE, tez_err_nomem);
        return;
    }
}

// Called from the constructor, which then returns normally. The object therefore counts as built
// and its destructor still runs.
void skin_smoothing_t::fail_construction(tez_log_site site, tez_err err)
{
    char name[64];
    tez_log_debug("error:(%d:%s) @ %s():%d", int(err), "error_string", tez_log_site_name(site, name, sizeof name),
                  __LINE__);
    release();
    construct_status_ = err;
}

skin_smoothing_t::~skin_smoothing_t() { release(); }

// Runs twice on an engine whose construction failed, once from fail_construction and once from the
// destructor. Setting the pointers to null keeps the second call from freeing the same blocks
// again.
void skin_smoothing_t::release()
{
    tez_free(config);
    tez_free(parameter);
    skin_detector_destroy(skin_detector);
    bilateral_filter_blender_destroy(bilateral_filter_blender);
    config = nullptr;
    parameter = nullptr;
    skin_detector = nullptr;
    bilateral_filter_blender = nullptr;
}

tez_err skin_smoothing_t::reset()
{
    bilateral_filter_blender_reset(bilateral_filter_blender);
    TEZ_CHECK_FROM(skin_detector_reset(skin_detector), "skin_detector_reset(this->skin_detector)");
    return tez_success;
}

tez_err skin_smoothing_t::set_parameters(const skin_smoothing_parameter_t* in)
{
    // A null parameter member means construction failed, so the call is refused instead of writing
    // through it.
    if (!in || !parameter) TEZ_RAISE(tez_err_invalid_argument);
    *parameter = *in;
    return tez_success;
}

tez_err skin_smoothing_t::get_parameters(skin_smoothing_parameter_t* out)
{
    if (!out || !parameter) TEZ_RAISE(tez_err_invalid_argument);
    *out = *parameter;
    return tez_success;
}

tez_err skin_smoothing_t::check_run_arguments(tez_log_site site, const tez_image* input_image, int32_t num_rois,
                                              const tez_rect* rois, const tez_image* result_image)
{
    // Count and pointer must agree: 0 regions go with a null pointer and a positive count with a
    // real one. A count of -1 with a real pointer passes that comparison and is caught by the last
    // test.
    if (!input_image || (num_rois == 0) != (rois == nullptr) || !result_image || num_rois < 0) {
        TEZ_LOG_EXCEPTION_AT(site, tez_err_invalid_argument, "");
        return tez_err_invalid_argument;
    }
    // The result is another record (and block) of the input's geometry; both
    // blocks must cover that geometry before anything is read or written.
    if (result_image == input_image || result_image->format != input_image->format ||
        result_image->width != input_image->width || result_image->height != input_image->height ||
        result_image->rotation != input_image->rotation || result_image->size != input_image->size ||
        result_image->stride != input_image->stride || !input_image->data || !result_image->data ||
        result_image->data == input_image->data ||
        (tez_image_format_is_known(input_image->format) && !tez_image_is_readable(input_image))) {
        TEZ_LOG_EXCEPTION_AT(site, tez_err_invalid_argument, "");
        return tez_err_invalid_argument;
    }
    // An image of unknown format can get this far too, as strength 0 may still copy it. Region
    // coordinates are not looked at here.
    return tez_success;
}

tez_err skin_smoothing_t::check_frame_size(tez_log_site site, const tez_image* input_image)
{
    // The 26 follows from the radius formula in run and must change with it: side 25 gives sqrt(2
    // * 0.488) = 0.99, cut to 0, while side 26 gives sqrt(2 * 0.508) = 1.01, cut to 1.
    constexpr int32_t kMinSide = 4, kMinLongerSide = 26;
    if (input_image->format != tez_image_format_nv12 && input_image->format != tez_image_format_rgba32)
        return tez_success;  // refused as unsupported by the engine
    const int32_t w = input_image->width, h = input_image->height;
    if (w < kMinSide || h < kMinSide || (w > h ? w : h) < kMinLongerSide) {
        TEZ_LOG_EXCEPTION_AT(site, tez_err_invalid_argument, "");
        return tez_err_invalid_argument;
    }
    return tez_success;
}

// Needs check_run_arguments to have passed: it makes both sizes equal, so the whole block is
// copied, row padding included.
void skin_smoothing_t::copy_input(const tez_image* input_image, tez_image* result_image)
{
    tez_memcpy_s(result_image->data, result_image->size, input_image->data, input_image->size);
}

tez_err skin_smoothing_t::run(const tez_image* input_image, int32_t num_rois, const tez_rect* rois,
                              tez_image* result_image)
{
    if (!parameter) TEZ_RAISE(tez_err_invalid_argument);
    tez_err err = check_run_arguments(TEZ_HERE, input_image, num_rois, rois, result_image);
    if (err != tez_success) return err;
    // Regions lie inside the frame (right and bottom below the size); a
    // reversed rect is refused like one outside.
    for (int32_t i = 0; i < num_rois; ++i)
        if (rois[i].left < 0 || rois[i].top < 0 || rois[i].right >= input_image->width ||
            rois[i].bottom >= input_image->height || rois[i].right < rois[i].left || rois[i].bottom < rois[i].top)
            TEZ_RAISE(tez_err_invalid_argument);
    const tez_rect whole{0, 0, input_image->width, input_image->height};
    if (num_rois == 0) num_rois = 1, rois = &whole;

    // Comes after the argument and region checks but before the size check, so bad regions are
    // refused even at strength 0 while tiny frames are still copied.
    if (parameter->strength == 0) {
        copy_input(input_image, result_image);
        return tez_success;
    }
    if ((err = check_frame_size(TEZ_HERE, input_image)) != tez_success) return err;
    // The spatial size follows the longer side, so portrait and landscape frames are treated
    // alike. For 1280x720, sigma_s is 1280 * 0.01953125 = 25 and the radius is sqrt(50) = 7.07,
    // cut to 7.
    const float larger = float(input_image->width > input_image->height ? input_image->width : input_image->height);
    const float sigma_s = larger * 0.01953125f;
    // Grows linearly with the strength: at the default 5 it is 0.143 for YUV formats and 0.5 for
    // RGBA32.
    const float sigma_r = float(parameter->strength) * (is_yuv(input_image->format) ? 0.0286f : 0.1f);
    const int32_t radius = (int32_t)sqrtf(2.0f * sigma_s);
    TEZ_CHECK_FROM(skin_detector_detect_skin(skin_detector, radius, input_image),
                   "skin_detector_detect_skin(this->skin_detector, (int32_t)sqrt(sigma_s*2), input_image)");
    // The map belongs to the detector and is filled by the call above, so detection has to succeed
    // before the result is fetched.
    skin_detector_result_t* sd_result = skin_detector_get_result(skin_detector);
    if (!sd_result) TEZ_RAISE(tez_err_invalid_status);
    TEZ_CHECK_FROM(bilateral_filter_blender_filter_and_blend(bilateral_filter_blender, input_image,
                                                             &sd_result->skin_map, num_rois, rois, sigma_s, sigma_r,
                                                             result_image),
                   "bilateral_filter_blender_filter_and_blend(this->bilateral_filter_blender, input_image, "
                   "&sd_result->skin_map, num_rois, rois, sigma_s, sigma_r, result_image)");
    return tez_success;
}
