// The exported image montage interface: the handle, its parameter and the
// checks in front of the montage engine.
#include <cstring>

#include "foundation/tez_engine.h"
#include "image_montage/tez_image_montage_internal.h"

namespace {

// Puts argument, status and format checks in front of the montage engine and owns the result until
// the caller has it. Creation builds the handle, its engine and an empty result record, then
// applies the default margin. Both photos go through one shared check before the engine loads
// them. A run lets the engine fill the handle's result record, then copies the pixels into the
// caller's block and releases the handle's own. The margin is held twice, in the handle and in the
// engine, and the setter keeps the two equal.
const tez_engine_rules kRules = {tez_engine_default_config("TEZ 1.0.1-314 - Image Montage 1.0.0"),
                                  tez_engine_logs::before_checks, true};

tez_err check_status(const tez_image_montage_internal_t* self) { return tez_engine_status(self->image_montage); }

tez_err check_format(const tez_image* image)
{
    if (image->format == tez_image_format_rgba32) return tez_success;
    tez_log_error("# Current version of Blender doesnt support this input image format");
    return tez_err_not_supported;
}

tez_err create_image_montage(const tez_config* config, image_montage_t** image_montage)
{
    if (!tez_engine_config_supported(kRules, config)) TEZ_RAISE(tez_err_not_supported);
    TEZ_CHECK_ALLOC(*image_montage = image_montage_create(config));
    return tez_success;
}

// Frees the pixel block but keeps the record itself. Zeroing it leaves no stale pointer for the
// next run, reset or destroy to free a second time.
void free_results(tez_image* results)
{
    if (!results) return;
    tez_free(results->data);
    std::memset(results, 0, sizeof *results);
}

// Goes through the public setter, which reads the engine's margin first, so the engine must
// already exist.
tez_err set_default_parameters(tez_image_montage_internal_t* self)
{
    const tez_image_montage_parameters params = {kDefaultSearchRegionMargin};
    return tez_image_montage_set_parameters(&self->pub, &params);
}

// The result goes to the caller's block, whose `size` on entry says how much
// it holds; a block too small keeps the pixels in the handle like a missing one.
tez_err copy_result(tez_image* results, tez_image* result)
{
    // Only the caller's record is cleared here; `results` keeps its pixels, and the handle still
    // owns them.
    if (!result->data) {
        std::memset(result, 0, sizeof *result);
        return tez_err_nomem;
    }
    // Tested before any field is written, so a refused record stays as the caller filled it. A
    // result of 1,228,800 bytes is refused by a block of 1,228,799 and accepted by one of
    // 1,228,800.
    if (result->size < results->size) return tez_err_invalid_argument;
    result->format = tez_image_format_rgba32;
    // From here `size` means bytes used, no longer capacity: a 2,000,000-byte block comes back as
    // 1,228,800. A caller reusing the record for a larger photo has to put the capacity back
    // first.
    result->size = results->size;
    result->width = results->width;
    result->height = results->height;
    result->stride = results->stride;
    result->rotation = results->rotation;
    std::memcpy(result->data, results->data, results->size);
    free_results(results);
    return tez_success;
}

// An RGBA32 record whose block covers its rows, at least one pixel large.
bool image_usable(const tez_image* image)
{
    return tez_image_is_readable(image) && image->width >= 1 && image->height >= 1;
}

}  // namespace

TEZ_ENGINE_HANDLE(tez_image_montage, tez_image_montage_internal_t);

namespace {

// The checks both photos pass before they are loaded: arguments, status,
// format, and a block that covers the record's rows. Failures are logged as
// `site`, the loading export, with `format_from` for the format check.
tez_err check_input_image(tez_log_site site, tez_image_montage* handle, const tez_image* img,
                          const tez_rect* objects, int32_t num_objects, const char* format_from)
{
    // Starting from this code lets a failed argument test below fall straight through to the
    // logging.
    tez_err err = tez_err_invalid_argument;
    const char* from = "";
    // The null tests come first because the checks inside read through both `handle` and `img`.
    if (handle && img && objects && num_objects >= 1 && img->data && img->size != 0) {
        if ((err = check_status(tez_internal(handle))) != tez_success)
            from = "from check_status(self)";
        else if ((err = check_format(img)) != tez_success)
            from = format_from;
        else if (!image_usable(img))
            err = tez_err_invalid_argument;
    }
    // The failure is logged here under the caller's site, which is why the two loading exports
    // return the code directly.
    if (err != tez_success) TEZ_LOG_EXCEPTION_AT(site, err, from);
    return err;
}

}  // namespace

tez_err tez_image_montage_get_default_config(tez_config* config)
{
    return tez_engine_get_default_config(kRules, config);
}

tez_err tez_image_montage_create(const tez_config* config, tez_image_montage** handle)
{
    tez_image_montage_internal_t* self;
    TEZ_ENGINE_ALLOCATE(handle, self,
                        (tez_image_montage_internal_t*)tez_calloc(1, sizeof(tez_image_montage_internal_t)));
    // Ties the unfinished handle to its destroy function until `deliver` at the end.
    tez_engine_partial partial(&self->pub, tez_image_montage_destroy);
    const tez_config* engine_config = tez_engine_config(kRules, config);
    TEZ_CHECK(create_image_montage(engine_config, &self->image_montage));
    self->pub.default_search_region_margin = kDefaultSearchRegionMargin;
    // Set directly because the setter used below returns early, without writing this copy, when
    // the engine already holds the same margin.
    self->search_region_margin = kDefaultSearchRegionMargin;
    if (!(self->internal_results = (tez_image*)tez_calloc(1, sizeof(tez_image)))) TEZ_RAISE(tez_err_nomem);
    TEZ_CHECK(set_default_parameters(self));
    return partial.deliver(kRules, engine_config, handle);
}

void tez_image_montage_destroy(tez_image_montage* handle)
{
    if (!handle) return;
    tez_image_montage_internal_t* self = tez_internal(handle);
    image_montage_destroy(self->image_montage);
    // The pixels are reached through the record, and the record through `self`, so they are freed
    // in that order.
    free_results(self->internal_results);
    tez_free(self->internal_results);
    tez_free(self);
}

tez_err tez_image_montage_reset(tez_image_montage* handle)
{
    if (!handle) TEZ_RAISE(tez_err_invalid_argument);
    tez_image_montage_internal_t* self = tez_internal(handle);
    TEZ_CHECK(check_status(self));
    TEZ_CHECK(image_montage_reset(self->image_montage));
    // A result kept after a failed copy goes too, but only once the engine has reset successfully.
    free_results(self->internal_results);
    return tez_success;
}

tez_err tez_image_montage_get_parameters(tez_image_montage* handle, tez_image_montage_parameters* params)
{
    if (!handle || !params) TEZ_RAISE(tez_err_invalid_argument);
    tez_image_montage_internal_t* self = tez_internal(handle);
    TEZ_CHECK(check_status(self));
    // Answers from the handle's copy without asking the engine.
    params->search_region_margin = self->search_region_margin;
    return tez_success;
}

tez_err tez_image_montage_set_parameters(tez_image_montage* handle, const tez_image_montage_parameters* params)
{
    if (!handle || !params) TEZ_RAISE(tez_err_invalid_argument);
    tez_image_montage_internal_t* self = tez_internal(handle);
    TEZ_CHECK(check_status(self));
    image_montage_parameters_t image_montage_param;
    // Reads the engine's whole parameter record first, so that only the margin changes when it is
    // written back.
    TEZ_CHECK(image_montage_get_parameters(self->image_montage, &image_montage_param));
    if (image_montage_param.search_region_margin == params->search_region_margin) return tez_success;
    image_montage_param.search_region_margin = params->search_region_margin;
    TEZ_CHECK(image_montage_set_parameters(self->image_montage, &image_montage_param));
    // Updated only after the engine has accepted the value, so a failure leaves the old margin
    // reported.
    self->search_region_margin = params->search_region_margin;
    return tez_success;
}

tez_err tez_image_montage_set_main_image(tez_image_montage* handle, const tez_image* main_img, const tez_rect* objects,
                                         int32_t num_objects)
{
    if (tez_err err = check_input_image(TEZ_HERE, handle, main_img, objects, num_objects, "from check_format(main_img)"))
        return err;
    tez_image_montage_internal_t* self = tez_internal(handle);
    // The rotation is passed for the main photo only; the sub photo's loader takes none.
    TEZ_CHECK(image_montage_set_main_image(self->image_montage, main_img->data, main_img->width, main_img->height,
                                           main_img->stride, main_img->size, objects, num_objects,
                                           main_img->rotation));
    return tez_success;
}

tez_err tez_image_montage_set_sub_image(tez_image_montage* handle, const tez_image* sub_img, const tez_rect* objects,
                                        int32_t num_objects)
{
    if (tez_err err = check_input_image(TEZ_HERE, handle, sub_img, objects, num_objects, "from check_format(sub_img)"))
        return err;
    tez_image_montage_internal_t* self = tez_internal(handle);
    TEZ_CHECK(image_montage_set_sub_image(self->image_montage, sub_img->data, sub_img->width, sub_img->height,
                                          sub_img->stride, sub_img->size, objects, num_objects));
    return tez_success;
}

tez_err tez_image_montage_run(tez_image_montage* handle, int32_t idx_on_main, int32_t idx_on_sub, tez_image* result)
{
    if (!handle || !result || idx_on_main < 0 || idx_on_sub < 0) TEZ_RAISE(tez_err_invalid_argument);
    tez_image_montage_internal_t* self = tez_internal(handle);
    TEZ_CHECK(check_status(self));
    if (!self->internal_results) TEZ_RAISE(tez_err_nomem);
    // Pixels left by an earlier failed copy must go before the engine fills the record again, or
    // their pointer would be overwritten and the block leaked.
    free_results(self->internal_results);
    TEZ_CHECK(image_montage_run(self->image_montage, idx_on_main, idx_on_sub, self->internal_results));
    // When this fails the pixels stay in the handle, but another run frees them and computes the
    // montage afresh.
    TEZ_CHECK(copy_result(self->internal_results, result));
    return tez_success;
}
