// The public panorama interface: the handle, the choice of the engine class
// from the config, parameter checks and the published limits.
#include <cstring>
#include <new>

#include "foundation/tez_engine.h"
#include "panorama/panorama_class.h"
#include "panorama/panorama_krd_class.h"

// Checks the arguments of the public calls and passes them to a panorama_t object, the CPU or the
// GPU class depending on the config. Creation allocates the handle, builds the engine object and
// derives the published ratio limits from its parameters. The later capture calls go through
// check_status before they touch that object. A capture runs from stitching the first image,
// through detection and further stitching, to run, and reset makes way for the next one.
static_assert(sizeof(tez_panorama) == 32, "version block, then the published limits");
static_assert(sizeof(tez_panorama_parameters) == 8, "ratio and direction");

namespace {

// The public record comes first, so both views of a handle share one address. The size check of 40
// below counts on an 8-byte pointer after the 32-byte record.
struct tez_panorama_internal_t {
    tez_panorama pub;
    panorama_t* panorama;
};
static_assert(sizeof(tez_panorama_internal_t) == 40, "the public record, then the engine object");

const tez_engine_rules kRules = {tez_engine_default_config("TEZ 1.0.1-314 - Panorama 1.2.0-OPT2.0", 1),
                                  tez_engine_logs::before_checks, true};

// The engine class the config asks for: the CPU class, the GPU class, or none
// for a request word other than 0 and 1. A class without its engine (a GPU
// class without the runtime, for one) fails with tez_err_nomem.
tez_err create_panorama_engine(const tez_config* config, panorama_t** out)
{
    if (!tez_engine_config_supported(kRules, config)) TEZ_RAISE(tez_err_not_supported);
    *out = nullptr;
    // Success with a null object: the handle is still created, but it has no engine behind it.
    if (config->gpu_requested != 0 && config->gpu_requested != 1) return tez_success;
    panorama_t* object = config->gpu_requested ? new (std::nothrow) panorama_krd_t(config)
                                               : new (std::nothrow) panorama_t(config);
    // The nothrow form turns a failed allocation into an error code, so no exception crosses the
    // public interface.
    if (!object) TEZ_RAISE(tez_err_nomem);
    // A constructor cannot return an error, so a failed engine shows up here, and the object is
    // deleted before the error goes out.
    if (!object->has_engine()) {
        delete object;
        TEZ_RAISE(tez_err_nomem);
    }
    *out = object;
    return tez_success;
}

tez_err update_public_info(tez_panorama_internal_t* self, const tez_config*)
{
    panorama_param_block_t param;
    TEZ_CHECK(self->panorama->get_parameters(&param));
    const int32_t r = param.overlapping_ratio;
    self->pub.default_overlapping_ratio = r;
    // The band is 20 points either side, cut to 0 and 100: a ratio of 70 gives 50 to 90, and 90
    // gives 70 to 100. It is worked out at creation and does not move when the ratio is changed
    // later.
    self->pub.min_overlapping_ratio = r - 20 > 0 ? r - 20 : 0;
    self->pub.max_overlapping_ratio = r + 20 < 100 ? r + 20 : 100;
    self->pub.max_supported_num_images = param.max_images;
    return tez_success;
}

// Logs its own line too, under its name.
tez_err check_status(const tez_panorama_internal_t* self)
{
    if (tez_err err = tez_engine_status(self->panorama)) TEZ_RAISE(err);
    return tez_success;
}

// Compared as unsigned, so a negative ratio is out of range too.
tez_err check_parameters(const tez_panorama_internal_t* self, const tez_panorama_parameters* tez_params)
{
    const uint32_t r = static_cast<uint32_t>(tez_params->overlapping_ratio);
    // Both limits are themselves accepted. The direction is not checked here.
    if (r < static_cast<uint32_t>(self->pub.min_overlapping_ratio) ||
        r > static_cast<uint32_t>(self->pub.max_overlapping_ratio))
        TEZ_RAISE(tez_err_not_supported);
    return tez_success;
}

}  // namespace

TEZ_ENGINE_HANDLE(tez_panorama, tez_panorama_internal_t);

tez_err tez_panorama_get_default_config(tez_config* config) { return tez_engine_get_default_config(kRules, config); }

tez_err tez_panorama_create(const tez_config* config, tez_panorama** handle)
{
    tez_panorama_internal_t* self;
    TEZ_ENGINE_ALLOCATE(handle, self, (tez_panorama_internal_t*)tez_calloc(1, sizeof(tez_panorama_internal_t)));
    // Paired with tez_panorama_destroy for a handle that is not delivered. The record was zeroed,
    // so that function finds a null object if the engine could not be built, and deleting null
    // does nothing.
    tez_engine_partial partial(&self->pub, tez_panorama_destroy);
    const tez_config* tez_pano_config = tez_engine_config(kRules, config);
    TEZ_CHECK(create_panorama_engine(tez_pano_config, &self->panorama));
    // Without an engine object the published limits stay 0.
    if (self->panorama) TEZ_CHECK(update_public_info(self, tez_pano_config));
    return partial.deliver(kRules, tez_pano_config, handle);
}

void tez_panorama_destroy(tez_panorama* handle)
{
    if (!handle) return;
    tez_panorama_internal_t* self = tez_internal(handle);
    // The GPU class's destructor cancels its jobs before the engine goes, so this comes before the
    // handle's memory is freed.
    delete self->panorama;
    tez_free(self);
}

tez_err tez_panorama_set_parameters(tez_panorama* handle, const tez_panorama_parameters* tez_params)
{
    if (!handle || !tez_params) TEZ_RAISE(tez_err_invalid_argument);
    tez_panorama_internal_t* self = tez_internal(handle);
    TEZ_CHECK(check_status(self));
    TEZ_CHECK(check_parameters(self, tez_params));
    panorama_param_block_t param;
    // The block also holds max_images, which callers cannot set here. Reading it first keeps that
    // value when the block is written back.
    TEZ_CHECK(self->panorama->get_parameters(&param));
    param.overlapping_ratio = tez_params->overlapping_ratio;
    param.direction = tez_params->direction;
    TEZ_CHECK(self->panorama->set_parameters(&param));
    return tez_success;
}

tez_err tez_panorama_get_parameters(tez_panorama* handle, tez_panorama_parameters* tez_params)
{
    if (!handle || !tez_params) TEZ_RAISE(tez_err_invalid_argument);
    tez_panorama_internal_t* self = tez_internal(handle);
    TEZ_CHECK(check_status(self));
    panorama_param_block_t param;
    TEZ_CHECK(self->panorama->get_parameters(&param));
    tez_params->overlapping_ratio = param.overlapping_ratio;
    tez_params->direction = param.direction;
    return tez_success;
}

int32_t tez_panorama_detect_frame_to_stitch(tez_panorama* handle, const tez_image* image, tez_point* offset,
                                            int32_t* direction)
{
    // `direction` is passed on unchecked, while `offset` is required.
    if (!handle || !image || !offset) TEZ_RAISE(tez_err_invalid_argument);
    tez_panorama_internal_t* self = tez_internal(handle);
    TEZ_CHECK(check_status(self));
    const int32_t result = self->panorama->detect_frame_to_stitch(image, offset, direction);
    // The engine class has already converted the code, so a cast is enough. Errors and the
    // detection result share the return value, told apart by sign.
    if (result < 0) TEZ_RAISE(static_cast<tez_err>(result));
    return result;
}

tez_err tez_panorama_stitch_one_image(tez_panorama* handle, const tez_image* input_image, const tez_point* offset)
{
    // A null offset is allowed: the GPU class then works one out from the direction, the overlap
    // ratio and the image size.
    if (!handle || !input_image) TEZ_RAISE(tez_err_invalid_argument);
    tez_panorama_internal_t* self = tez_internal(handle);
    TEZ_CHECK(check_status(self));
    TEZ_CHECK(self->panorama->stitch_one_image(input_image, offset));
    return tez_success;
}

tez_err tez_panorama_reset(tez_panorama* handle)
{
    if (!handle) TEZ_RAISE(tez_err_invalid_argument);
    tez_panorama_internal_t* self = tez_internal(handle);
    TEZ_CHECK(check_status(self));
    // Needed between captures, because the GPU engine can start only from its initial state.
    TEZ_CHECK(self->panorama->reset());
    return tez_success;
}

tez_err tez_panorama_run(tez_panorama* handle, tez_image* output_image)
{
    if (!handle || !output_image) TEZ_RAISE(tez_err_invalid_argument);
    tez_panorama_internal_t* self = tez_internal(handle);
    TEZ_CHECK(check_status(self));
    // Ends the capture as well: the GPU class closes one that is still open before composing.
    TEZ_CHECK(self->panorama->run(output_image));
    return tez_success;
}
