// Loader of the GPU media-compute runtime.
#include "foundation/tez_krd.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>

#include "foundation/kx_runtime.h"
#include "foundation/tez_internal.h"

namespace {

// The folder of the module holding this loader (libtez64.so, or a program
// built with the library's objects), with a trailing slash; false when it is
// not known or does not fit.
bool loader_folder(char* out, size_t size)
{
    Dl_info info;
    const char* path = nullptr;
    char exe[4096];
    if (dladdr(reinterpret_cast<void*>(&loader_folder), &info) && info.dli_fname && std::strchr(info.dli_fname, '/')) {
        path = info.dli_fname;
    } else {
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return false;
        exe[n] = '\0';
        path = exe;
    }
    const char* slash = std::strrchr(path, '/');
    size_t length = static_cast<size_t>(slash - path) + 1;
    if (length >= size) return false;
    std::memcpy(out, path, length);
    out[length] = '\0';
    return true;
}

// Every failure leaves the record zeroed and the module freed.
struct failed_load_guard {
    tez_krd_context_t* ctx;
    ~failed_load_guard() { if (ctx) tez_krd_unload(ctx); }
};

void* open_runtime(const char* file_name);

// The loader of any runtime file. Its failure lines name tez_krd_load, at the
// source lines 52, 57 and 63 that callers' logs know (a test holds them):
// mind them when editing above. The checks run in the order of the record:
// context, module, entries.
tez_err tez_krd_load(tez_krd_context_t* ctx, const char* file_name)
{
    if (!ctx) TEZ_RAISE(tez_err_invalid_argument);
    failed_load_guard guard{ctx};
    // The module, by name, then its two entries.
    ctx->library = open_runtime(file_name);
    // A runtime that cannot be opened is not supported here.
    if (!ctx->library) TEZ_RAISE(tez_err_not_supported);
    // Both look-ups are made before either is judged.
    void* create = tez_platform_dlsym(ctx->library, KX_ENTRY_CREATE_DEVICE);
    void* destroy = tez_platform_dlsym(ctx->library, KX_ENTRY_DESTROY_DEVICE);
    ctx->create_device = reinterpret_cast<tez_krd_create_device_fn>(create);
    ctx->destroy_device = reinterpret_cast<tez_krd_destroy_device_fn>(destroy);
    if (!create || !destroy) TEZ_RAISE(tez_err_not_supported);
    guard.ctx = nullptr;
    return tez_success;
}

// A plain file name is looked for where the system looks for libraries, and
// then beside the loader's own module, where the build and the installation
// put the runtime.
void* open_runtime(const char* file_name)
{
    void* library = tez_platform_dlopen(file_name);
    if (library || !file_name || std::strchr(file_name, '/')) return library;
    char path[4096];
    if (!loader_folder(path, sizeof path)) return nullptr;
    size_t used = std::strlen(path), name = std::strlen(file_name);
    if (used + name >= sizeof path) return nullptr;
    std::memcpy(path + used, file_name, name + 1);
    return tez_platform_dlopen(path);
}

}  // namespace

tez_err tez_krd_load_library(tez_krd_context_t* ctx, const char* file_name) { return tez_krd_load(ctx, file_name); }

tez_err tez_krd_load(tez_krd_context_t* ctx) { return tez_krd_load(ctx, TEZ_KRD_LIBRARY_NAME); }

namespace {

void clear_context(tez_krd_context_t* ctx)
{
    ctx->library = nullptr;
    ctx->create_device = nullptr;
    ctx->destroy_device = nullptr;
}

}  // namespace

void tez_krd_unload(tez_krd_context_t* ctx)
{
    if (!ctx) return;
    if (ctx->library) tez_platform_dlclose(ctx->library);
    clear_context(ctx);
}
