// Pieces shared by the blink and smile engines' exported functions.
#ifndef TEZ_FACIAL_FEATURES_BLINK_SMILE_ENGINE_H
#define TEZ_FACIAL_FEATURES_BLINK_SMILE_ENGINE_H

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "foundation/tez_engine.h"
#include "foundation/tez_warp_internal.h"
#include "tez.h"

// The life cycle and the threshold parameter, which blink and smile detection
// share. `Engine` says what differs:
//   handle, internal, params: the public record, the handle record, the parameters;
//   rules: the engine's built-in config (log callbacks installed on success);
//   default_threshold; alloc_from and create_from: the failure texts of create;
//   create_core(config, &core): the engine's own creation step, which logs
//     its failures under its own name;
//   core(self): the handle's core pointer; destroy_parts(self): frees what
//     the handle owns besides itself; set_threshold(self, t); clear_preview(self);
//   threshold_checked_first: set_parameters refuses a threshold below 1
//     before the status check.
// Every failure is logged as `site`, the exported function being served.
constexpr int32_t kBlinkSmileRipTolerance = 45;

template <class Engine>
tez_err check_core_status(const typename Engine::internal* self)
{
    return tez_engine_status(Engine::core(self));
}

template <class Engine>
void blink_smile_destroy(typename Engine::handle* handle)
{
    if (!handle) return;
    typename Engine::internal* self = tez_internal(handle);
    Engine::destroy_parts(self);
    tez_free(self);
}

template <class Engine>
tez_err blink_smile_create(tez_log_site site, const tez_config* config, typename Engine::handle** handle)
{
    using internal = typename Engine::internal;
    if (!handle) {
        TEZ_LOG_EXCEPTION_AT(site, tez_err_invalid_argument, "");
        return tez_err_invalid_argument;
    }
    *handle = nullptr;
    internal* self = static_cast<internal*>(tez_calloc(1, sizeof(internal)));
    if (!self) {
        TEZ_LOG_EXCEPTION_AT(site, tez_err_nomem, Engine::alloc_from);
        return tez_err_nomem;
    }
    tez_engine_partial<typename Engine::handle> partial(&self->pub, blink_smile_destroy<Engine>);
    const tez_config* self_config = tez_engine_config(Engine::rules, config);
    if (tez_err err = Engine::create_core(self_config, &Engine::core(self))) {
        TEZ_LOG_EXCEPTION_AT(site, err, Engine::create_from);
        return err;
    }
    self->pub.default_threshold = Engine::default_threshold;
    self->pub.rip_tolerance = kBlinkSmileRipTolerance;
    Engine::set_threshold(self, Engine::default_threshold);
    return partial.deliver(Engine::rules, self_config, handle);
}

// The argument and status checks every operation on a handle starts with;
// null when they fail (logged).
template <class Engine>
typename Engine::internal* blink_smile_checked(tez_log_site site, typename Engine::handle* handle, bool arguments_ok)
{
    if (!handle || !arguments_ok) {
        TEZ_LOG_EXCEPTION_AT(site, tez_err_invalid_argument, "");
        return nullptr;
    }
    typename Engine::internal* self = tez_internal(handle);
    if (tez_err err = check_core_status<Engine>(self)) {
        TEZ_LOG_EXCEPTION_AT(site, err, "from check_core_status(self)");
        return nullptr;
    }
    return self;
}

// The code of a failed blink_smile_checked.
template <class Engine>
tez_err blink_smile_check_failure(typename Engine::handle* handle, bool arguments_ok)
{
    return handle && arguments_ok ? tez_err_invalid_status : tez_err_invalid_argument;
}

template <class Engine>
tez_err blink_smile_reset(tez_log_site site, typename Engine::handle* handle)
{
    typename Engine::internal* self = blink_smile_checked<Engine>(site, handle, true);
    if (!self) return blink_smile_check_failure<Engine>(handle, true);
    Engine::clear_preview(self);
    return tez_success;
}

template <class Engine>
tez_err blink_smile_get_parameters(tez_log_site site, typename Engine::handle* handle,
                                   typename Engine::params* params)
{
    typename Engine::internal* self = blink_smile_checked<Engine>(site, handle, params != nullptr);
    if (!self) return blink_smile_check_failure<Engine>(handle, params != nullptr);
    params->threshold = self->threshold;
    return tez_success;
}

// A threshold below 1 is refused and the old one kept.
template <class Engine>
tez_err blink_smile_set_parameters(tez_log_site site, typename Engine::handle* handle,
                                   const typename Engine::params* params)
{
    const bool early = Engine::threshold_checked_first;
    const bool arguments_ok = params && (!early || params->threshold >= 1);
    typename Engine::internal* self = blink_smile_checked<Engine>(site, handle, arguments_ok);
    if (!self) return blink_smile_check_failure<Engine>(handle, arguments_ok);
    if (params->threshold < 1) {
        TEZ_LOG_EXCEPTION_AT(site, tez_err_invalid_argument, "");
        return tez_err_invalid_argument;
    }
    Engine::set_threshold(self, params->threshold);
    return tez_success;
}

// Eye points a run can score: each lies inside the image or outside it, on
// either axis, by at most half the eye distance and at most the image's
// longer side. The patches reach about a quarter (blink) to one and a half
// (smile) eye distances from the eyes, so points farther out describe no face
// of this image.
inline bool blink_smile_eyes_near_image(const tez_image* image, const tez_point& left_eye, const tez_point& right_eye)
{
    const int64_t dx = int64_t(right_eye.x) - left_eye.x, dy = int64_t(right_eye.y) - left_eye.y;
    const __int128 d2 = __int128(dx) * dx + __int128(dy) * dy;
    const int64_t longer = image->width > image->height ? image->width : image->height;
    auto near = [&](int64_t v, int64_t size) {
        const int64_t out = v < 0 ? -v : v >= size ? v - (size - 1) : 0;
        return out <= longer && 4 * __int128(out) * out <= d2;
    };
    for (const tez_point* eye : {&left_eye, &right_eye})
        if (!near(eye->x, image->width) || !near(eye->y, image->height)) return false;
    return true;
}

// Eye points further apart than the two-point warp maps lie far outside every
// image, where the warp would sample 0: such a patch is cut as all 0.
inline bool blink_smile_patch_is_outside(int64_t s1x, int64_t s1y, int64_t s2x, int64_t s2y, tez_image* patch)
{
    if (tez_warp_pair_spans_fit(s1x, s1y, s2x, s2y, 0, 0, 0, 0)) return false;
    for (int32_t y = 0; y < patch->height; ++y)
        std::memset(patch->data + static_cast<size_t>(y) * patch->stride, 0, static_cast<size_t>(patch->width));
    return true;
}

#endif
