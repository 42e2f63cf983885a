// Small kernels that show the runtime's own behaviour (arguments, thread
// numbering, queue order, surface pitch) to its tests.
#include <cstring>

#include "kxrt/kx_kernel.h"

namespace kxrt {

namespace {

bool word_at(const BufferView& buffer, uint32_t i, uint8_t** out)
{
    if (static_cast<uint64_t>(i + 1) * 4 > buffer.bytes) return false;
    *out = buffer.data + static_cast<size_t>(i) * 4;
    return true;
}

// 0 buffer, 1 u32 base: word t = base + t; a per-thread 2 replaces the value.
int kxrt_selftest_fill(const Launch& launch)
{
    BufferView buffer;
    uint32_t base = 0;
    if (!launch.buffer_arg(0, &buffer) || !launch.u32_arg(1, &base)) return -1;
    for (uint32_t t = 0; t < launch.thread_count(); ++t) {
        uint32_t value = base + t;
        launch.thread_u32_arg(t, 2, &value);
        uint8_t* word = nullptr;
        if (!word_at(buffer, t, &word)) return -1;
        std::memcpy(word, &value, 4);
    }
    return 0;
}
KXRT_KERNEL("kxrt_selftest_fill", kxrt_selftest_fill);

// 0 source buffer, 1 destination buffer, 2 u32 factor: dst[t] = src[t] × factor.
int kxrt_selftest_scale(const Launch& launch)
{
    BufferView src, dst;
    uint32_t factor = 0;
    if (!launch.buffer_arg(0, &src) || !launch.buffer_arg(1, &dst) || !launch.u32_arg(2, &factor)) return -1;
    for (uint32_t t = 0; t < launch.thread_count(); ++t) {
        uint8_t *from = nullptr, *to = nullptr;
        if (!word_at(src, t, &from) || !word_at(dst, t, &to)) return -1;
        uint32_t value;
        std::memcpy(&value, from, 4);
        value *= factor;
        std::memcpy(to, &value, 4);
    }
    return 0;
}
KXRT_KERNEL("kxrt_selftest_scale", kxrt_selftest_scale);

// 0 source surface, 1 destination surface of the same size: thread (x, y) of
// a w × h space copies byte (x, y) plus 1, each surface at its own pitch.
int kxrt_selftest_copy(const Launch& launch)
{
    SurfaceView src, dst;
    if (!launch.surface_arg(0, &src) || !launch.surface_arg(1, &dst)) return -1;
    if (launch.width() > src.width || launch.width() > dst.width || launch.height() > src.height ||
        launch.height() > dst.height)
        return -1;
    for (uint32_t y = 0; y < launch.height(); ++y)
        for (uint32_t x = 0; x < launch.width(); ++x)
            dst.data[static_cast<size_t>(y) * dst.pitch + x] =
                static_cast<uint8_t>(src.data[static_cast<size_t>(y) * src.pitch + x] + 1);
    return 0;
}
KXRT_KERNEL("kxrt_selftest_copy", kxrt_selftest_copy);

}  // namespace

}  // namespace kxrt
