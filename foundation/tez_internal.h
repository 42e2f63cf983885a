// Internal helpers shared by every subsystem: the failure-log idiom, the
// image checks and the small helpers that every engine needs alike. The
// engine life cycle (create rules, handle, status) is in tez_engine.h.
#ifndef TEZ_FOUNDATION_INTERNAL_H
#define TEZ_FOUNDATION_INTERNAL_H

#include <cstdint>

#include "tez.h"

// ---------------------------------------------------------------- failure lines

// The function a failure line names. A class whose operations log declares
// TEZ_LOG_SCOPE(its name) in its body; its member functions (constructors
// included) then log as "class::function", found by name lookup of
// tez_log_scope(), and every other function under its own name.
struct tez_log_site {
    const char* scope;  // the class, or null
    const char* func;
    tez_log_site(const char* scope_name, const char* func_name) : scope(scope_name), func(func_name) {}
    // A plain name: the tools that drive a shared step name their own steps.
    tez_log_site(const char* func_name) : scope(nullptr), func(func_name) {}
};
inline const char* tez_log_scope() { return nullptr; }
#define TEZ_LOG_SCOPE(cls) \
    static const char* tez_log_scope() { return #cls; }
#define TEZ_HERE (tez_log_site{tez_log_scope(), __func__})

// "class::function" or "function" of `site` into `buf`; returns buf.
const char* tez_log_site_name(tez_log_site site, char* buf, int size);

// One error line of the failure chain. `from` is "" when the function itself
// detected the failure, else "from " followed by the failing expression.
void tez_log_exception(int32_t err, const char* from, tez_log_site site, int line);
void tez_log_assert(const char* cond, tez_log_site site, int line);

// Logs a failure detected here (argument, version, format, status, limit).
#define TEZ_LOG_EXCEPTION(err) tez_log_exception((err), "", TEZ_HERE, __LINE__)
// Logs a failure returned by a callee; `text` is the failing expression.
#define TEZ_LOG_EXCEPTION_FROM(err, text) tez_log_exception((err), "from " text, TEZ_HERE, __LINE__)
// The one form that names another function: a step shared by several
// operations logs its failure as the operation it serves, whose TEZ_HERE it
// was given. `from` is "" or a "from ..." text.
#define TEZ_LOG_EXCEPTION_AT(site, err, from) tez_log_exception((err), (from), (site), __LINE__)

// Detected here: log and return.
#define TEZ_RAISE(err)                          \
    do {                                        \
        tez_err tez_raise_err_ = (err);         \
        TEZ_LOG_EXCEPTION(tez_raise_err_);      \
        return tez_raise_err_;                  \
    } while (0)

// A callee returning tez_err: on failure log "from <text>" and pass its code
// on. TEZ_CHECK logs the expression as written; TEZ_CHECK_FROM a given text,
// where the established log line names the call otherwise.
#define TEZ_CHECK_FROM(expr, text)                               \
    do {                                                         \
        tez_err tez_check_err_ = (tez_err)(expr);                \
        if (tez_check_err_ != tez_success) {                     \
            TEZ_LOG_EXCEPTION_FROM(tez_check_err_, text);        \
            return tez_check_err_;                               \
        }                                                        \
    } while (0)
#define TEZ_CHECK(expr) TEZ_CHECK_FROM(expr, #expr)
// The same for a step shared by several operations: the failure is logged as
// the operation `site` names (see TEZ_LOG_EXCEPTION_AT).
#define TEZ_CHECK_AT(site, expr)                                       \
    do {                                                               \
        tez_err tez_check_err_ = (tez_err)(expr);                      \
        if (tez_check_err_ != tez_success) {                           \
            TEZ_LOG_EXCEPTION_AT(site, tez_check_err_, "from " #expr); \
            return tez_check_err_;                                     \
        }                                                              \
    } while (0)

// An allocating assignment: null means tez_err_nomem, logged with the
// assignment as written (or the given text).
#define TEZ_CHECK_ALLOC_FROM(assign_expr, text)                  \
    do {                                                         \
        if (!(assign_expr)) {                                    \
            TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, text);         \
            return tez_err_nomem;                                \
        }                                                        \
    } while (0)
#define TEZ_CHECK_ALLOC(assign_expr) TEZ_CHECK_ALLOC_FROM(assign_expr, #assign_expr)

// A failed precondition: logs the condition text and returns tez_err_general.
#define TEZ_ASSERT(cond)                                  \
    do {                                                  \
        if (!(cond)) {                                    \
            TEZ_LOG_ASSERT(#cond);                        \
            return tez_err_general;                       \
        }                                                 \
    } while (0)
// Logs a failed precondition whose caller cleans up and returns itself;
// `text` is the condition as the established line gives it.
#define TEZ_LOG_ASSERT(text) tez_log_assert(text, TEZ_HERE, __LINE__)

// ---------------------------------------------------------------- image checks

// Bytes a tez_image record must cover for its format, stride and height, or
// -1 when the geometry is invalid or does not fit 32 bits.
int64_t tez_image_required_size(int32_t format, int32_t width, int32_t height, int32_t stride);

// tez_true when `image` has a block whose `size` covers what its format,
// stride and height need; callers reject anything else with
// tez_err_invalid_argument before they read it.
tez_bool tez_image_is_readable(const tez_image* image);

// tez_image_is_readable, and at least one pixel: what an engine that
// analyses the picture needs.
tez_bool tez_image_has_pixels(const tez_image* image);

// One of the six formats of tez_image_format.
inline bool tez_image_format_is_known(int32_t format)
{
    return format >= tez_image_format_nv12 && format <= tez_image_format_nv21;
}

// Formats whose first plane is the luma plane: an engine that reads gray
// takes them as they are (with their stride) and samples the others to gray.
inline bool tez_image_format_is_luma_first(int32_t format)
{
    return format == tez_image_format_nv12 || format == tez_image_format_gray || format == tez_image_format_nv21;
}

// Frees an image's pixel block on every way out of a scope (a zeroed record
// frees nothing).
struct tez_image_guard {
    tez_image* image;
    ~tez_image_guard() { tez_image_destroy(image); }
};

// ---------------------------------------------------------------- numbers

inline int64_t tez_clamp_i64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// A 64-bit intermediate held in 32 bits.
inline int32_t tez_clamp_i32(int64_t v) { return static_cast<int32_t>(tez_clamp_i64(v, INT32_MIN, INT32_MAX)); }

#endif
