// Internal helpers shared by every subsystem: the failure-log idiom.
#ifndef TEZ_FOUNDATION_INTERNAL_H
#define TEZ_FOUNDATION_INTERNAL_H

#include "tez.h"

// One error line of the failure chain. `from` is "" when the function itself
// detected the failure, else "from " followed by the failing expression.
void tez_log_exception(int32_t err, const char* from, const char* func, int line);
void tez_log_assert(const char* cond, const char* func, int line);

// Logs a failure detected here (argument, version, format, status, limit).
#define TEZ_LOG_EXCEPTION(err) tez_log_exception((err), "", __func__, __LINE__)
// Logs a failure returned by a callee: the expression text is the "from" text.
#define TEZ_LOG_EXCEPTION_FROM(err, expr_text) tez_log_exception((err), "from " expr_text, __func__, __LINE__)

// Detected here: log and return.
#define TEZ_RAISE(err)                          \
    do {                                        \
        tez_err tez_raise_err_ = (err);         \
        TEZ_LOG_EXCEPTION(tez_raise_err_);      \
        return tez_raise_err_;                  \
    } while (0)

// A callee returning tez_err: on failure log "from <expr>" and pass its code on.
#define TEZ_CHECK(expr)                                          \
    do {                                                         \
        tez_err tez_check_err_ = (tez_err)(expr);                \
        if (tez_check_err_ != tez_success) {                     \
            TEZ_LOG_EXCEPTION_FROM(tez_check_err_, #expr);       \
            return tez_check_err_;                               \
        }                                                        \
    } while (0)

// An allocating assignment: null means tez_err_nomem, logged with the assignment.
#define TEZ_CHECK_ALLOC(assign_expr)                             \
    do {                                                         \
        if (!(assign_expr)) {                                    \
            TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, #assign_expr); \
            return tez_err_nomem;                                \
        }                                                        \
    } while (0)

// A failed precondition: logs the condition text and returns tez_err_general.
#define TEZ_ASSERT(cond)                                  \
    do {                                                  \
        if (!(cond)) {                                    \
            tez_log_assert(#cond, __func__, __LINE__);    \
            return tez_err_general;                       \
        }                                                 \
    } while (0)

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

#endif
