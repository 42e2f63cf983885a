// The video-enhancement unit: until a builder of its own is registered for
// the skin maps, the unit passes its input frame through to its output.
#include <algorithm>
#include <cstring>

#include "kxrt/kx_kernel.h"

namespace kxrt {

int run_quvo(const QuvoWork& work)
{
    if (!work.input || !work.output) return -1;
    const SurfaceView& in = *work.input;
    const SurfaceView& out = *work.output;
    if (in.format != out.format) return -1;
    uint32_t rows = std::min(in.size / in.pitch, out.size / out.pitch);
    uint32_t bytes = std::min(in.pitch, out.pitch);
    for (uint32_t r = 0; r < rows; ++r)
        std::memcpy(out.data + static_cast<size_t>(r) * out.pitch, in.data + static_cast<size_t>(r) * in.pitch, bytes);
    return 0;
}

}  // namespace kxrt
