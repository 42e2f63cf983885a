// Loader of the GPU media-compute runtime.
#include "foundation/tez_krd.h"

#include "foundation/kx_runtime.h"
#include "foundation/tez_internal.h"

namespace {

// Source lines of the loader's failures, as its callers' logs know them.
constexpr int kLineNullContext = 52;
constexpr int kLineNoLibrary = 57;
constexpr int kLineNoEntry = 63;

void clear_context(tez_krd_context_t* ctx)
{
    ctx->library = nullptr;
    ctx->create_device = nullptr;
    ctx->destroy_device = nullptr;
}

// Every failure leaves the record zeroed and the module freed.
tez_err fail_load(tez_krd_context_t* ctx, tez_err err, int line)
{
    tez_log_exception(err, "", "tez_krd_load", line);
    if (ctx) {
        if (ctx->library) tez_platform_dlclose(ctx->library);
        clear_context(ctx);
    }
    return err;
}

}  // namespace

tez_err tez_krd_load_library(tez_krd_context_t* ctx, const char* file_name)
{
    if (!ctx) return fail_load(ctx, tez_err_invalid_argument, kLineNullContext);
    ctx->library = tez_platform_dlopen(file_name);
    if (!ctx->library) return fail_load(ctx, tez_err_not_supported, kLineNoLibrary);
    // Both look-ups are made before either is judged.
    void* create = tez_platform_dlsym(ctx->library, KX_ENTRY_CREATE_DEVICE);
    void* destroy = tez_platform_dlsym(ctx->library, KX_ENTRY_DESTROY_DEVICE);
    ctx->create_device = reinterpret_cast<tez_krd_create_device_fn>(create);
    ctx->destroy_device = reinterpret_cast<tez_krd_destroy_device_fn>(destroy);
    if (!create || !destroy) return fail_load(ctx, tez_err_not_supported, kLineNoEntry);
    return tez_success;
}

tez_err tez_krd_load(tez_krd_context_t* ctx) { return tez_krd_load_library(ctx, TEZ_KRD_LIBRARY_NAME); }

void tez_krd_unload(tez_krd_context_t* ctx)
{
    if (!ctx) return;
    if (ctx->library) tez_platform_dlclose(ctx->library);
    clear_context(ctx);
}
