// The model container's CRC-32 and header encoding, and the reader on a
// small file of its own (the engines' tables are tested in tests/engines).
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/tez_model_file.h"
#include "test_util.h"

namespace {

// Reference checksum that works one bit at a time, without tables, to compare with tez_crc32. It
// starts from all ones and inverts at the end, so zero bytes give 0 and p is not read.
uint32_t crc32_bitwise(const uint8_t* p, size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // The low bit goes first: when it is set, the shifted value is also combined with the
        // reflected polynomial.
        for (int b = 0; b < 8; ++b) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

TEST(ModelFile, Crc32IsTheIeeeChecksumAtEveryLengthAndOffset)
{
    EXPECT_EQ(tez_crc32("123456789", 9), 0xCBF43926u);  // the standard check value
    EXPECT_EQ(tez_crc32(nullptr, 0), 0u);
    std::vector<uint8_t> bytes(64);
    // The odd multiplier keeps all 64 bytes distinct after the cut to 8 bits, so a byte read from
    // the wrong place changes the input; i = 7 gives 270, stored as 14.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37 + 11);
    // Whole blocks of eight, tails of every length, unaligned starts.
    for (size_t start = 0; start < 8; ++start)
        for (size_t n = 0; start + n <= bytes.size(); ++n)
            ASSERT_EQ(tez_crc32(bytes.data() + start, n), crc32_bitwise(bytes.data() + start, n)) << start << " " << n;
}

// Multi-byte values are chosen so that a swapped byte order shows: version 0x0102 must come out as
// 02 01. The dimensions 9 and 10 check that the unused high bytes are written as zeros.
TEST(ModelFile, HeaderIsLittleEndianAtItsDocumentedOffsets)
{
    tez_model_header h{};
    std::memcpy(h.magic, kTezModelMagic, 4);
    h.version = 0x0102;
    h.layout_id = 0x0304;
    const uint32_t dims[4] = {0x05060708u, 9, 10, 0xA0B0C0D0u};
    std::memcpy(h.dims, dims, sizeof dims);
    h.payload_bytes = 0x11223344u;
    h.payload_crc32 = 0x55667788u;
    uint8_t out[kTezModelHeaderBytes];
    tez_model_encode_header(h, out);
    const uint8_t want[kTezModelHeaderBytes] = {'T',  'E',  'Z',  'M',  0x02, 0x01, 0x04, 0x03, 0x08, 0x07, 0x06,
                                                0x05, 9,    0,    0,    0,    10,   0,    0,    0,    0xD0, 0xC0,
                                                0xB0, 0xA0, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55};
    EXPECT_EQ(std::memcmp(out, want, sizeof want), 0);
}

// Builds a 38-byte file in memory, 32 of header and 6 of payload, whose header agrees with the
// wanted layout in id, dimensions and size. The checksum must be computed before the header is
// encoded, since it is stored there.
TEST(ModelFile, OpenFindsThePayloadOfAMatchingFileAndLogsNothing)
{
    const uint8_t payload[6] = {1, 2, 3, 4, 5, 6};
    tez_model_header h{};
    std::memcpy(h.magic, kTezModelMagic, 4);
    h.version = kTezModelVersion;
    h.layout_id = 7;
    h.dims[0] = 3;
    h.dims[1] = 2;
    h.payload_bytes = sizeof payload;
    h.payload_crc32 = tez_crc32(payload, sizeof payload);
    std::vector<uint8_t> file(kTezModelHeaderBytes + sizeof payload);
    tez_model_encode_header(h, file.data());
    std::memcpy(file.data() + kTezModelHeaderBytes, payload, sizeof payload);
    const tez_model_layout want = {"tiny", 7, {3, 2, 0, 0}, sizeof payload};

    tez_test::LogCapture log;
    const void* got = nullptr;
    ASSERT_EQ(tez_model_open(file.data(), file.size(), want, &got, tez_log_site("test")), tez_success);
    // The payload is not copied: the result points into the caller's buffer, which must therefore
    // outlive it.
    EXPECT_EQ(got, file.data() + kTezModelHeaderBytes);
    EXPECT_TRUE(log.errors().empty());

    // A null file is refused like a short one, with the caller's name.
    got = file.data();
    EXPECT_EQ(tez_model_open(nullptr, 0, want, &got, tez_log_site("caller")), tez_err_general);
    // The pointer was set to the file just before, so null here proves that a refused open clears
    // it.
    EXPECT_EQ(got, nullptr);
    EXPECT_TRUE(log.has_error("model table tiny: 0 bytes, shorter than the 32-byte header @ caller()"));
}

}  // namespace
