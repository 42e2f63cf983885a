// Exported skin smoothing interface: handle life cycle, strength, run.
#include <cstring>
#include <new>

#include "foundation/tez_internal.h"
#include "skin_smoothing/skin_smoothing.h"
#include "skin_smoothing/skin_smoothing_krd.h"

namespace {

constexpr int32_t kMaxStrength = 10;

const tez_config kDefaultConfig = {{1, 0, 1, 0, "TEZ 1.0.1-314 - Skin Smoothing 1.0.0-OPT2.0"},
                                    1, 0, 0, 0, {}, nullptr, nullptr, nullptr, nullptr, {}};

tez_skin_smoothing_internal_t* internal_of(tez_skin_smoothing* handle)
{
    return reinterpret_cast<tez_skin_smoothing_internal_t*>(handle);
}

tez_err check_status(tez_skin_smoothing_internal_t* self)
{
    return self->skin_smoothing ? tez_success : tez_err_invalid_status;
}

tez_err set_default_parameters(tez_skin_smoothing_internal_t* self)
{
    skin_smoothing_parameter_t engine_parameter;
    TEZ_CHECK(self->skin_smoothing->get_parameters(&engine_parameter));
    const tez_skin_smoothing_parameters params{engine_parameter.default_strength};
    TEZ_CHECK(tez_skin_smoothing_set_parameters(&self->pub, &params));
    return tez_success;
}

}  // namespace

tez_err create_skin_smoothing(const tez_config* config, skin_smoothing_t** skin_smoothing)
{
    if (config->version.major != 1 || config->version.minor != 0 || config->version.patch != 1 ||
        (config->gpu_requested == 1 && config->gpu_supported == 0) ||
        (config->target2_requested == 1 && config->target2_supported == 0))
        TEZ_RAISE(tez_err_not_supported);
    if (config->gpu_supported == 1 && config->gpu_requested == 1) {
        if (!(*skin_smoothing = new (std::nothrow) skin_smoothing_krd_t(config))) {
            TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "*skin_smoothing = new skin_smoothing_krd_t(config)");
            return tez_err_nomem;
        }
    } else if (!(*skin_smoothing = new (std::nothrow) skin_smoothing_t(config))) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "*skin_smoothing = new skin_smoothing_t(config)");
        return tez_err_nomem;
    }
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
    if (!config) return tez_err_invalid_argument;
    *config = kDefaultConfig;
    return tez_success;
}

tez_err tez_skin_smoothing_create(const tez_config* config, tez_skin_smoothing** handle)
{
    if (!handle) TEZ_RAISE(tez_err_invalid_argument);
    *handle = nullptr;
    tez_skin_smoothing_internal_t* self = nullptr;
    TEZ_CHECK_ALLOC(self = (tez_skin_smoothing_internal_t*)tez_calloc(1, sizeof(tez_skin_smoothing_internal_t)));
    const tez_config engine_config = config ? *config : kDefaultConfig;
    // Installed before the checks, so that they stay installed when create fails.
    tez_log_set_externals_from_config(&engine_config);
    tez_err err = create_skin_smoothing(&engine_config, &self->skin_smoothing);
    if (err != tez_success) {
        TEZ_LOG_EXCEPTION_FROM(err, "create_skin_smoothing(engine_config, &self->skin_smoothing)");
        tez_free(self);
        return err;
    }
    self->pub.version = engine_config.version;
    self->pub.max_strength = kMaxStrength;
    if ((err = set_default_parameters(self)) != tez_success) {
        TEZ_LOG_EXCEPTION_FROM(err, "set_default_parameters(self)");
        delete self->skin_smoothing;
        tez_free(self);
        return err;
    }
    *handle = &self->pub;
    return tez_success;
}

void tez_skin_smoothing_destroy(tez_skin_smoothing* handle)
{
    if (!handle) return;
    tez_skin_smoothing_internal_t* self = internal_of(handle);
    delete self->skin_smoothing;
    tez_free(self);
}

tez_err tez_skin_smoothing_reset(tez_skin_smoothing* handle)
{
    if (!handle) TEZ_RAISE(tez_err_invalid_argument);
    tez_skin_smoothing_internal_t* self = internal_of(handle);
    TEZ_CHECK(check_status(self));
    TEZ_CHECK(self->skin_smoothing->reset());
    return tez_success;
}

tez_err tez_skin_smoothing_set_parameters(tez_skin_smoothing* handle, const tez_skin_smoothing_parameters* params)
{
    if (!handle || !params) TEZ_RAISE(tez_err_invalid_argument);
    tez_skin_smoothing_internal_t* self = internal_of(handle);
    if (params->strength < 0 || params->strength > self->pub.max_strength) TEZ_RAISE(tez_err_invalid_argument);
    TEZ_CHECK(check_status(self));
    skin_smoothing_parameter_t skin_smoothing_parameter;
    TEZ_CHECK(self->skin_smoothing->get_parameters(&skin_smoothing_parameter));
    skin_smoothing_parameter.strength = params->strength;
    TEZ_CHECK(self->skin_smoothing->set_parameters(&skin_smoothing_parameter));
    return tez_success;
}

tez_err tez_skin_smoothing_get_parameters(tez_skin_smoothing* handle, tez_skin_smoothing_parameters* params)
{
    if (!handle || !params) TEZ_RAISE(tez_err_invalid_argument);
    tez_skin_smoothing_internal_t* self = internal_of(handle);
    TEZ_CHECK(check_status(self));
    skin_smoothing_parameter_t skin_smoothing_param;
    TEZ_CHECK(self->skin_smoothing->get_parameters(&skin_smoothing_param));
    params->strength = skin_smoothing_param.strength;
    return tez_success;
}

tez_err tez_skin_smoothing_run(tez_skin_smoothing* handle, const tez_image* input_image, int32_t num_rois,
                               const tez_rect* rois, tez_image* result_image)
{
    if (!handle || !input_image || !result_image || (num_rois == 0) != (rois == nullptr))
        TEZ_RAISE(tez_err_invalid_argument);
    tez_skin_smoothing_internal_t* self = internal_of(handle);
    TEZ_CHECK(check_status(self));
    TEZ_CHECK(self->skin_smoothing->run(input_image, num_rois, rois, result_image));
    return tez_success;
}

}  // extern "C"
