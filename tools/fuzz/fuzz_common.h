// Shared pieces of the fuzz targets: the input read as a stream of fields,
// and image records over blocks of exactly their claimed size, so that
// AddressSanitizer reports any byte read or written past the claim.
#ifndef TEZ_FUZZ_COMMON_H
#define TEZ_FUZZ_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/tez_internal.h"
#include "tez.h"

namespace tez_fuzz {

// Reads the fuzzer's bytes as a stream of fields; zeros once exhausted.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint32_t bytes(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | (pos < size ? data[pos++] : 0);
        return v;
    }
    uint8_t u8() { return uint8_t(bytes(1)); }
    uint16_t u16() { return uint16_t(bytes(2)); }
    uint32_t u32() { return bytes(4); }
    int32_t i32() { return int32_t(bytes(4)); }
    bool flag() { return u8() & 1; }
    // Mostly within [lo, hi], sometimes any 32-bit value.
    int32_t range(int32_t lo, int32_t hi)
    {
        const uint8_t pick = u8();
        if (pick < 8) return i32();
        return lo + int32_t(u16() % uint32_t(int64_t(hi) - lo + 1));
    }
    float real()
    {
        const uint32_t bits = u32();
        float f;
        std::memcpy(&f, &bits, sizeof f);  // NaN, infinities and denormals included
        return f;
    }
};

// A heap block of exactly `size` bytes (malloc(0) still gives a distinct
// block that ASan reports any access to), filled from the input.
struct Block {
    uint8_t* data = nullptr;
    size_t size = 0;
    Block() = default;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { std::free(data); }
    void make(size_t n, const Reader& in)
    {
        std::free(data);
        size = n;
        data = static_cast<uint8_t*>(std::malloc(n));
        if (!data && n) std::abort();
        // Pixels: the whole input, repeated, shifted by where the reader is.
        for (size_t i = 0; i < n; ++i) data[i] = in.size ? in.data[(in.pos + i) % in.size] : uint8_t(i * 37);
    }
};

inline int32_t bytes_per_pixel(int32_t format)
{
    return format == tez_image_format_rgba32 ? 4 : format == tez_image_format_yuy2 ? 2 : 1;
}

// An image record from the input: format (7 and up are not formats, or one
// fixed format), size up to max_side, a stride near the row's bytes, a
// rotation and a claimed size near the needed one (at times far off), over a
// block of exactly the claimed size.
struct FuzzImage {
    Block block;
    tez_image image{};
    void make(Reader& in, int32_t max_side = 160, int32_t fixed_format = -1)
    {
        const uint8_t f = in.u8();
        int32_t format = fixed_format >= 0 && (f & 15) ? fixed_format : f % 8;  // 6, 7 are not formats
        int32_t width = in.u8() % (max_side + 1);
        int32_t height = in.u8() % (max_side + 1);
        if (max_side > 255 && in.flag()) {
            width = in.u16() % (max_side + 1);
            height = in.u16() % (max_side + 1);
        }
        const uint8_t sb = in.u8();
        int32_t stride = width * bytes_per_pixel(format) + int32_t(sb % 8) - 2;
        if (sb >= 248) stride = -int32_t(sb % 4);
        int32_t rotation = int32_t(in.u8() % 8) * 45 - 180;  // mostly sensible angles
        if (in.u8() == 0xff) rotation = in.i32();
        int64_t need = tez_image_required_size(format, width, height, stride);
        const int8_t delta = int8_t(in.u8());
        int64_t claim = (need < 0 ? int64_t(width) * height : need);
        if (delta < -100)
            claim = claim / 2;
        else if (delta > 100)
            claim = claim * 2;
        else
            claim += delta / 16;
        if (claim < 0) claim = 0;
        block.make(size_t(claim), in);
        // At times no block at all.
        const bool null_data = in.u8() == 0xfe;
        image = {null_data ? nullptr : block.data, uint32_t(claim), width, height, format, stride, rotation};
    }
    bool readable() const { return tez_image_is_readable(&image) != 0; }
    // A well-formed record of the given geometry.
    void make_valid(Reader& in, int32_t format, int32_t width, int32_t height)
    {
        const int32_t stride = width * bytes_per_pixel(format);
        const int64_t need = tez_image_required_size(format, width, height, stride);
        block.make(size_t(need < 0 ? 0 : need), in);
        image = {block.data, uint32_t(block.size), width, height, format, stride, 0};
    }
};

// A rectangle mostly near the image (width x height), sometimes anywhere.
inline tez_rect random_rect(Reader& in, int32_t width, int32_t height)
{
    tez_rect r;
    if (in.u8() < 16) {
        r = {in.i32(), in.i32(), in.i32(), in.i32()};
        return r;
    }
    const int32_t mw = width + 16, mh = height + 16;
    r.left = int32_t(in.u16() % uint32_t(mw)) - 8;
    r.top = int32_t(in.u16() % uint32_t(mh)) - 8;
    r.right = r.left + int32_t(in.u16() % uint32_t(mw)) - 4;
    r.bottom = r.top + int32_t(in.u16() % uint32_t(mh)) - 4;
    return r;
}

inline tez_point random_point(Reader& in, int32_t width, int32_t height)
{
    if (in.u8() < 16) return {in.i32(), in.i32()};
    return {int32_t(in.u16() % uint32_t(width + 32)) - 16, int32_t(in.u16() % uint32_t(height + 32)) - 16};
}

// Logs stay on with TEZ_FUZZ_LOG set, to read what a saved input did.
inline void quiet_logs()
{
    static bool quiet = (std::getenv("TEZ_FUZZ_LOG") ? (void)0 : tez_log_disable(), true);
    (void)quiet;
}

// A broken rule of the interface: stop with a trace the fuzzer records.
#define TEZ_FUZZ_REQUIRE(cond) \
    do {                       \
        if (!(cond)) __builtin_trap(); \
    } while (0)

}  // namespace tez_fuzz

#endif
