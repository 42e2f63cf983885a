// Exported skin smoothing interface: handle life cycle, strength, run.
#include <cstring>
#include <new>

#include "foundation/tez_engine.h"
#include "models/model_tables.h"
#include "skin_smoothing/skin_smoothing.h"
#include "skin_smoothing/skin_smoothing_krd.h"

namespace {

// Copied into each handle at creation; the setter checks against the handle's copy, not this
// constant.
constexpr int32_t kMaxStrength = 10;

// One set of rules serves the default configuration, the support check and the delivery of a new
// handle, so they cannot disagree.
const tez_engine_rules kRules = {tez_engine_default_config("TEZ 1.0.1-314 - Skin Smoothing 1.0.0-OPT2.0", 1),
                                  tez_engine_logs::before_checks, true};

tez_err check_status(const tez_skin_smoothing_internal_t* self) { return tez_engine_status(self->skin_smoothing); }

// Takes the engine's default strength through the public setter, so it passes the same range check
// as a caller's value. max_strength must be set before this runs.
tez_err set_default_parameters(tez_skin_smoothing_internal_t* self)
{
    skin_smoothing_parameter_t engine_parameter;
    TEZ_CHECK(self->skin_smoothing->get_parameters(&engine_parameter));
    const tez_skin_smoothing_parameters params{engine_parameter.default_strength};
    TEZ_CHECK(tez_skin_smoothing_set_parameters(&self->pub, &params));
    return tez_success;
}

}  // namespace

TEZ_ENGINE_HANDLE(tez_skin_smoothing, tez_skin_smoothing_internal_t);

// Rejects an unsupported configuration and checks the colour table before allocating anything. On
// failure no engine is left behind.
tez_err create_skin_smoothing(const tez_config* config, skin_smoothing_t** skin_smoothing)
{
    if (!tez_engine_config_supported(kRules, config)) TEZ_RAISE(tez_err_not_supported);
    TEZ_CHECK(tez_model_check(tez_model_table::skin_color_table, TEZ_HERE));
    // The GPU engine needs both flags, supported and requested; any other combination gets the CPU
    // engine.
    if (config->gpu_supported == 1 && config->gpu_requested == 1)
        TEZ_CHECK_ALLOC_FROM(*skin_smoothing = new (std::nothrow) skin_smoothing_krd_t(config),
                             "*skin_smoothing = new skin_smoothing_krd_t(config)");
    else
        TEZ_CHECK_ALLOC_FROM(*skin_smoothing = new (std::nothrow) skin_smoothing_t(config),
                             "*skin_smoothing = new skin_smoothing_t(config)");
    // A constructor cannot return an error, so its outcome is asked for here. The pointer is
    // cleared after the delete because destroying the half-built handle would otherwise delete the
    // engine again.
    const tez_err err = (*skin_smoothing)->construct_status();
    if (err != tez_success) {
        delete *skin_smoothing;
        *skin_smoothing = nullptr;
        return err;
    }
    return tez_success;
}

extern "C" {

tez_err tez_skin_smoothing_get_default_config(tez_config* config)
{
    return tez_engine_get_default_config(kRules, config);
}

tez_err tez_skin_smoothing_create(const tez_config* config, tez_skin_smoothing** handle)
{
    tez_skin_smoothing_internal_t* self;
    TEZ_ENGINE_ALLOCATE(handle, self,
                        (tez_skin_smoothing_internal_t*)tez_calloc(1, sizeof(tez_skin_smoothing_internal_t)));
    // From here on, an early return leaves the clean-up to partial, until deliver hands the
    // finished handle over.
    tez_engine_partial partial(&self->pub, tez_skin_smoothing_destroy);
    const tez_config* engine_config = tez_engine_config(kRules, config);
    TEZ_CHECK(create_skin_smoothing(engine_config, &self->skin_smoothing));
    // Must come before the defaults: the record starts zeroed, and a limit of 0 would refuse any
    // positive default strength.
    self->pub.max_strength = kMaxStrength;
    TEZ_CHECK(set_default_parameters(self));
    return partial.deliver(kRules, engine_config, handle);
}

void tez_skin_smoothing_destroy(tez_skin_smoothing* handle)
{
    if (!handle) return;
    tez_skin_smoothing_internal_t* self = tez_internal(handle);
    // The engine goes first, as its pointer lives in the record freed next. It may be null when
    // creation failed, and deleting null does nothing.
    delete self->skin_smoothing;
    tez_free(self);
}

tez_err tez_skin_smoothing_reset(tez_skin_smoothing* handle)
{
    if (!handle) TEZ_RAISE(tez_err_invalid_argument);
    tez_skin_smoothing_internal_t* self = tez_internal(handle);
    TEZ_CHECK(check_status(self));
    TEZ_CHECK(self->skin_smoothing->reset());
    return tez_success;
}

tez_err tez_skin_smoothing_set_parameters(tez_skin_smoothing* handle, const tez_skin_smoothing_parameters* params)
{
    if (!handle || !params) TEZ_RAISE(tez_err_invalid_argument);
    tez_skin_smoothing_internal_t* self = tez_internal(handle);
    // Strengths 0 to 10 inclusive pass; 11 or -1 is refused and the current strength stays in
    // force.
    if (params->strength < 0 || params->strength > self->pub.max_strength) TEZ_RAISE(tez_err_invalid_argument);
    TEZ_CHECK(check_status(self));
    skin_smoothing_parameter_t skin_smoothing_parameter;
    // The engine's parameters are read, changed and written back, so those other than strength
    // keep their values.
    TEZ_CHECK(self->skin_smoothing->get_parameters(&skin_smoothing_parameter));
    skin_smoothing_parameter.strength = params->strength;
    TEZ_CHECK(self->skin_smoothing->set_parameters(&skin_smoothing_parameter));
    return tez_success;
}

tez_err tez_skin_smoothing_get_parameters(tez_skin_smoothing* handle, tez_skin_smoothing_parameters* params)
{
    if (!handle || !params) TEZ_RAISE(tez_err_invalid_argument);
    tez_skin_smoothing_internal_t* self = tez_internal(handle);
    TEZ_CHECK(check_status(self));
    skin_smoothing_parameter_t skin_smoothing_param;
    TEZ_CHECK(self->skin_smoothing->get_parameters(&skin_smoothing_param));
    // Written only after the engine has answered, so a failed call leaves the caller's record
    // unchanged.
    params->strength = skin_smoothing_param.strength;
    return tez_success;
}

tez_err tez_skin_smoothing_run(tez_skin_smoothing* handle, const tez_image* input_image, int32_t num_rois,
                               const tez_rect* rois, tez_image* result_image)
{
    // The count and the pointer must agree: 0 regions go with a null pointer and any other count
    // with a real one, so 3 with null and 0 with an array are both refused.
    if (!handle || !input_image || !result_image || (num_rois == 0) != (rois == nullptr))
        TEZ_RAISE(tez_err_invalid_argument);
    tez_skin_smoothing_internal_t* self = tez_internal(handle);
    TEZ_CHECK(check_status(self));
    TEZ_CHECK(self->skin_smoothing->run(input_image, num_rois, rois, result_image));
    return tez_success;
}

}  // extern "C"
