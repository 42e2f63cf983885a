// The engine shell: the life cycle that every engine's handle shares. The
// built-in config and its copy, the rules create applies to a config, the
// zeroed record behind the handle, the clean-up of a create that fails, the
// handle's cast to its record and the status check.
//
// An engine declares its rules once and writes its create as
//
//     TEZ_ENGINE_ALLOCATE(handle, self, (engine_internal_t*)tez_calloc(1, sizeof(engine_internal_t)));
//     tez_engine_partial partial(&self->pub, engine_destroy);
//     const tez_config* engine_config = tez_engine_config(kRules, config);
//     ... the engine's own steps, each with the failure-log idiom ...
//     return partial.deliver(kRules, engine_config, handle);
//
// with `if (!tez_engine_config_supported(kRules, config)) TEZ_RAISE(tez_err_not_supported);`
// in the step that builds the engine, so that its failure line names that step.
#ifndef TEZ_FOUNDATION_ENGINE_H
#define TEZ_FOUNDATION_ENGINE_H

#include <cstring>
#include <type_traits>

#include "foundation/tez_internal.h"

// When create installs the config's non-null log callbacks process-wide.
enum class tez_engine_logs {
    before_checks,  // first, so that they stay installed when create fails
    on_success,     // only once the handle is made
};

// What tells one engine's shell from another's.
struct tez_engine_rules {
    tez_config defaults;    // get_default_config's copy, and create's config for null
    tez_engine_logs logs;
    bool version_checked;   // create requires version 1.0.1
};

// A built-in config: version 1.0.1 with the engine's description, its GPU
// capability word, every other word 0 and no callbacks.
constexpr tez_config tez_engine_default_config(const char* description, uint32_t gpu_supported = 0)
{
    return tez_config{{1, 0, 1, 0, description}, gpu_supported, 0, 0, 0, {}, nullptr, nullptr, nullptr, nullptr, {}};
}

// get_default_config: copies the built-in config; null gives
// tez_err_invalid_argument without a log line.
tez_err tez_engine_get_default_config(const tez_engine_rules& rules, tez_config* out);

// The config create works with: the caller's, or the built-in one for null.
// Engines that install the config's callbacks before their checks do so here.
const tez_config* tez_engine_config(const tez_engine_rules& rules, const tez_config* config);

// Version 1.0.1, the one every engine but object tracking accepts.
bool tez_engine_version_supported(const tez_config* config);
// No request word set to 1 whose capability word is 0.
bool tez_engine_requests_granted(const tez_config* config);
// The create rules of the engine: both of the above, or the requests only.
bool tez_engine_config_supported(const tez_engine_rules& rules, const tez_config* config);
// Both, the rules of every engine that checks the version.
bool tez_engine_config_supported(const tez_config* config);

// The first step of every create: a null out pointer is refused, *out is
// cleared, and the engine's record is allocated (`allocation` as the engine
// writes it, which its failure line quotes) and zeroed.
#define TEZ_ENGINE_ALLOCATE(out, self, allocation)   \
    do {                                             \
        if (!(out)) TEZ_RAISE(tez_err_invalid_argument); \
        *(out) = nullptr;                            \
        TEZ_CHECK_ALLOC(self = allocation);          \
        std::memset(self, 0, sizeof *self);          \
    } while (0)

// A handle that create is building: the engine's destroy (which takes a
// partly built record) frees it on every way out but delivery.
template <class Public>
class tez_engine_partial {
public:
    tez_engine_partial(Public* pub, void (*destroy)(Public*)) : pub_(pub), destroy_(destroy) {}
    ~tez_engine_partial()
    {
        if (pub_) destroy_(pub_);
    }
    tez_engine_partial(const tez_engine_partial&) = delete;
    tez_engine_partial& operator=(const tez_engine_partial&) = delete;

    // The finished handle: the config's version goes into its public record,
    // engines that install the config's callbacks on success do so, and *out
    // points to the record.
    tez_err deliver(const tez_engine_rules& rules, const tez_config* config, Public** out)
    {
        pub_->version = config->version;
        if (rules.logs == tez_engine_logs::on_success) tez_log_set_externals_from_config(config);
        *out = pub_;
        pub_ = nullptr;
        return tez_success;
    }

private:
    Public* pub_;
    void (*destroy_)(Public*);
};

// Which record an engine keeps behind its public one.
template <class Public>
struct tez_engine_handle;
#define TEZ_ENGINE_HANDLE(Public, Internal) \
    template <>                             \
    struct tez_engine_handle<Public> {      \
        using internal = Internal;          \
    }

// The engine's record behind a handle, which points to the public record
// that begins it.
template <class Public>
typename tez_engine_handle<Public>::internal* tez_internal(Public* handle)
{
    using Internal = typename tez_engine_handle<Public>::internal;
    static_assert(std::is_standard_layout<Internal>::value, "the public record begins the engine's record");
    return reinterpret_cast<Internal*>(handle);
}

// The status check of every operation but create and destroy: a handle whose
// engine part is missing (after a failed rebuild, say) gives
// tez_err_invalid_status. Each engine wraps it in its own check function, so
// that its failure lines quote the call as the engine writes it.
inline tez_err tez_engine_status(const void* engine_part)
{
    return engine_part ? tez_success : tez_err_invalid_status;
}

#endif
