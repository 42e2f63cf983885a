// One-dimensional constant-velocity Kalman filter in 32-bit integers; only the
// covariance update goes through double precision.
#include <cmath>
#include <cstring>

#include "foundation/tez_internal.h"

namespace {

// 32-bit two's complement arithmetic: products and sums wrap.
inline int32_t add32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t sub32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t mul32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
// Truncating division that wraps INT32_MIN / -1 instead of trapping.
inline int32_t div32(int32_t a, int32_t b) { return b == -1 ? sub32(0, a) : a / b; }

// A double truncated towards zero into i32, saturating outside its range.
inline int32_t to_i32(double v)
{
    if (!(v > -2147483649.0)) return INT32_MIN;
    if (!(v < 2147483648.0)) return INT32_MAX;
    return static_cast<int32_t>(v);
}

}  // namespace

void tez_kalmanfilter1d32i_init(tez_kalmanfilter1d32i* kf, const int32_t* position, int32_t variance)
{
    if (!kf) return;
    std::memset(kf, 0, sizeof(*kf));
    if (position) kf->position = *position;
    kf->p00 = variance;
}

void tez_kalmanfilter1d32i_filter(tez_kalmanfilter1d32i* kf, const int32_t* measurement, int32_t dt,
                                  int32_t* filtered)
{
    if (!kf || !measurement) return;
    // Prediction.
    int32_t x = add32(kf->position, mul32(dt, kf->velocity));
    int32_t P00 = add32(add32(add32(kf->p00, mul32(dt, kf->p10)), mul32(dt, add32(kf->p01, mul32(dt, kf->p11)))),
                        kf->q00);
    int32_t P01 = add32(add32(kf->p01, mul32(dt, kf->p11)), kf->q01);
    int32_t P10 = add32(add32(kf->p10, mul32(dt, kf->p11)), kf->q10);
    int32_t P11 = add32(kf->p11, kf->q11);

    // Innovation.
    int32_t y = sub32(*measurement, x);
    int32_t S = add32(P00, kf->r);
    if (S == 0) {
        // No information to weigh the measurement by: keep the prediction.
        kf->position = x;
        kf->p00 = P00;
        kf->p01 = P01;
        kf->p10 = P10;
        kf->p11 = P11;
        if (filtered) *filtered = x;
        return;
    }

    // State.
    kf->position = add32(x, div32(mul32(y, P00), S));
    kf->velocity = add32(kf->velocity, div32(mul32(y, P10), S));

    // Covariance.
    double r = kf->r, p00 = P00, p01 = P01, p10 = P10, p11 = P11, s = S;
    kf->p00 = to_i32(r * p00 / s);
    kf->p01 = to_i32(r * p01 / s);
    kf->p10 = to_i32((-p10 * p00 + p10 * s) / s);
    kf->p11 = to_i32((-p10 * p01 + p11 * s) / s);

    if (filtered) *filtered = kf->position;
}
