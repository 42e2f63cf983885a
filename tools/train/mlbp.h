// The trainer's own copy of the MLBP rule for training windows (the library's
// converter is used wherever whole images are scanned): eight samples on a
// ring of radius 2, each bit set when its sample exceeds the ring's mean.
#ifndef TEZ_TOOLS_TRAIN_MLBP_H
#define TEZ_TOOLS_TRAIN_MLBP_H

#include <cstdint>

namespace train {

// Code of the interior pixel p (2 <= x, y < size - 2) of a plane with `stride`.
inline uint8_t mlbp_at(const uint8_t* p, int stride) {
    const int s1 = p[-2 * stride - 2], s2 = p[-2 * stride], s4 = p[-2 * stride + 2], s8 = p[2];
    const int s16 = p[2 * stride + 2], s32 = p[2 * stride], s64 = p[2 * stride - 2], s128 = p[-2];
    const int m = (s1 + s2 + s4 + s8 + s16 + s32 + s64 + s128 + 1) >> 3;
    return static_cast<uint8_t>((s1 > m) | (s2 > m) << 1 | (s4 > m) << 2 | (s8 > m) << 3 | (s16 > m) << 4 |
                                (s32 > m) << 5 | (s64 > m) << 6 | (s128 > m) << 7);
}

// Horizontal mirror of a code: exchanges bits 1/4, 8/128, 16/64.
inline uint8_t mlbp_mirror(uint8_t c) {
    return static_cast<uint8_t>((c & (2 | 32)) | (c & 1) << 2 | (c & 4) >> 2 | (c & 8) << 4 | (c & 128) >> 4 |
                                (c & 16) << 2 | (c & 64) >> 2);
}

}  // namespace train

#endif
