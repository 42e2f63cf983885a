// The model container's reader and its CRC-32.
#include "foundation/tez_model_file.h"

#include <cstdarg>
#include <cstring>

namespace {

// Slicing by eight: table k advances a byte that is followed by k zero bytes.
struct crc_tables {
    // Row 0 is the ordinary byte-at-a-time table; rows 1 to 7 are derived from it.
    uint32_t t[8][256];
};

// Evaluated at compile time, so the tables are ready before any static initialiser could ask for a
// checksum.
constexpr crc_tables make_crc_tables()
{
    crc_tables c{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t v = i;
        // Shifts right and tests the low bit because the CRC is reflected.
        for (int b = 0; b < 8; ++b) v = (v & 1u) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
        c.t[0][i] = v;
    }
    // Needs row 0 complete, since the look-up may hit any of its entries. k must rise, because
    // each row is built from the one before.
    for (uint32_t i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k) c.t[k][i] = (c.t[k - 1][i] >> 8) ^ c.t[0][c.t[k - 1][i] & 0xFFu];
    return c;
}

constexpr crc_tables kCrc = make_crc_tables();

uint32_t load_u32(const uint8_t* p)
{
    // Assembling single bytes works at any alignment. Widening each byte before the shift keeps
    // p[3] << 24 out of the sign bit of int.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t load_u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void store_u32(uint8_t* p, uint32_t v)
{
    // Lowest byte first, the inverse of load_u32: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// One failure line: "model table NAME: " and what is wrong.
__attribute__((format(printf, 4, 5)))
tez_err refuse(const tez_model_layout& expected, tez_log_site site, int line, const char* fmt, ...)
{
    // The detail is formatted separately because its argument list cannot be merged with the table
    // name. Detail beyond 159 characters is cut, and the line is still logged.
    char what[160];
    va_list args;
    va_start(args, fmt);
    tez_platform_vsnprintf(what, sizeof what, fmt, args);
    va_end(args);
    char text[256];
    tez_platform_snprintf(text, sizeof text, "model table %s: %s", expected.name, what);
    // Each check passes its own __LINE__, so the logged number tells which one refused the file.
    tez_log_exception(tez_err_general, text, site, line);
    return tez_err_general;
}

}  // namespace

uint32_t tez_crc32(const void* data, size_t size)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t crc = 0xFFFFFFFFu;
    for (; size >= 8; size -= 8, p += 8) {
        // The running CRC is folded into the first four bytes only. The first byte has seven more
        // behind it and so uses row 7, while the last uses row 0.
        const uint32_t a = load_u32(p) ^ crc, b = load_u32(p + 4);
        crc = kCrc.t[7][a & 0xFF] ^ kCrc.t[6][(a >> 8) & 0xFF] ^ kCrc.t[5][(a >> 16) & 0xFF] ^ kCrc.t[4][a >> 24] ^
              kCrc.t[3][b & 0xFF] ^ kCrc.t[2][(b >> 8) & 0xFF] ^ kCrc.t[1][(b >> 16) & 0xFF] ^ kCrc.t[0][b >> 24];
    }
    // Handles the 0 to 7 bytes left over, one at a time. With size 0 neither loop runs and the
    // result is 0.
    for (; size > 0; --size, ++p) crc = (crc >> 8) ^ kCrc.t[0][(crc ^ *p) & 0xFF];
    return crc ^ 0xFFFFFFFFu;
}

void tez_model_encode_header(const tez_model_header& h, uint8_t out[kTezModelHeaderBytes])
{
    // Fields are written one by one, so struct padding cannot reach the file. Magic and CRC are
    // taken as given: the caller fills them in first.
    std::memcpy(out, h.magic, 4);
    out[4] = uint8_t(h.version);
    out[5] = uint8_t(h.version >> 8);
    out[6] = uint8_t(h.layout_id);
    out[7] = uint8_t(h.layout_id >> 8);
    for (int i = 0; i < kTezModelDims; ++i) store_u32(out + 8 + 4 * i, h.dims[i]);
    store_u32(out + 24, h.payload_bytes);
    store_u32(out + 28, h.payload_crc32);
}

tez_err tez_model_open(const void* file, size_t size, const tez_model_layout& expected, const void** payload,
                       tez_log_site site)
{
    *payload = nullptr;
    const uint8_t* p = static_cast<const uint8_t*>(file);
    // Must come first, since every header read below relies on these 32 bytes being present.
    if (!p || size < kTezModelHeaderBytes)
        return refuse(expected, site, __LINE__, "%u bytes, shorter than the %u-byte header", uint32_t(size),
                      uint32_t(kTezModelHeaderBytes));
    if (std::memcmp(p, kTezModelMagic, 4) != 0)
        return refuse(expected, site, __LINE__, "magic 0x%08x is not \"TEZM\" (0x%08x)", load_u32(p),
                      load_u32(reinterpret_cast<const uint8_t*>(kTezModelMagic)));
    if (load_u16(p + 4) != kTezModelVersion)
        return refuse(expected, site, __LINE__, "format version %u, expected %u", load_u16(p + 4), kTezModelVersion);
    if (load_u16(p + 6) != expected.layout_id)
        return refuse(expected, site, __LINE__, "layout id %u, expected %u", load_u16(p + 6), expected.layout_id);
    // All four are compared, including unused ones, which therefore have to match the expected
    // value too.
    for (int i = 0; i < kTezModelDims; ++i) {
        const uint32_t d = load_u32(p + 8 + 4 * i);
        if (d != expected.dims[i])
            return refuse(expected, site, __LINE__, "dimension %d is %u, expected %u", i, d, expected.dims[i]);
    }
    const uint32_t bytes = load_u32(p + 24);
    if (bytes != expected.payload_bytes)
        return refuse(expected, site, __LINE__, "payload of %u bytes, expected %u", bytes, expected.payload_bytes);
    // Cannot wrap, as size is at least 32 by now. The match is exact: a 100-byte payload needs a
    // 132-byte file, and one trailing byte is refused.
    if (size - kTezModelHeaderBytes != bytes)
        return refuse(expected, site, __LINE__, "file holds %u payload bytes, the header says %u",
                      uint32_t(size - kTezModelHeaderBytes), bytes);
    // Left until last because it reads the whole payload, whose length the size checks have just
    // confirmed.
    const uint32_t crc = tez_crc32(p + kTezModelHeaderBytes, bytes);
    if (crc != load_u32(p + 28))
        return refuse(expected, site, __LINE__, "payload CRC-32 0x%08x, the header says 0x%08x", crc, load_u32(p + 28));
    *payload = p + kTezModelHeaderBytes;
    // The table is borrowed, not copied, so the file's bytes must stay in place for as long as it
    // is used.
    return tez_success;
}
