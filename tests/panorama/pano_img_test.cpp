/*
 * Covers the image record of the panorama code: creating, wrapping, cloning, resizing, rotating,
 * converting and placing images. Results are compared with values worked out by hand or with the
 * source pixels they should come from. Refused calls are checked for their exact error code and,
 * in several cases, for what they leave in the record. The last tests use a device of the CPU
 * runtime, which then decides the row pitch.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/kx_runtime.h"
#include "panorama/pano_img.h"

namespace {

// A record that frees its block on scope exit whatever made it.
struct Img {
    PanoImg r{};
    // Must name the family that allocated the block; set it to kx before calling a _KX function
    // that allocates.
    enum { plain, kx } kind = plain;
    ~Img()
    {
        if (kind == kx)
            PanoImg_Destroy_KX(&r);
        else
            PanoImg_Destroy(&r);
    }
    // The index counts bytes, not pixels, so for YUYV the luma of pixel x is at(2 * x, y).
    uint8_t& at(int x, int y) { return r.data[y * r.stride + x]; }
    // The chroma plane follows the luma with the same stride. k is the pair, c chooses the first
    // or second byte in it.
    uint8_t& uv(int k, int row, int c) { return r.data[r.height * r.stride + row * r.stride + 2 * k + c]; }
};

void fill_pattern(PanoImg* img)
{
    // 7 and 256 have no common factor, so 256 consecutive bytes are all different and a copy that
    // is off by a few bytes or a row shows up.
    for (int i = 0; i < img->size; ++i) img->data[i] = static_cast<uint8_t>(i * 7 + 1);
}

TEST(PanoImgCreate, SizesStridesAndErrors)
{
    Img a;
    ASSERT_EQ(PanoImg_Create(&a.r, 3, 3, PANOIMG_FORMAT_NV12), PANO_OK);
    EXPECT_EQ(a.r.stride, 3);
    // NV12 takes stride * height * 3 / 2 bytes, rounded down: 3 * 3 * 3 / 2 = 13, of which 9 are
    // luma.
    EXPECT_EQ(a.r.size, 13);
    // Plain creation leaves original_width at 0; the _KX functions, the reference and aligned
    // variants and the clones fill it in.
    EXPECT_EQ(a.r.original_width, 0);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(a.r.data[i], 0);

    const struct { int w, h; uint32_t format; int stride, size; } table[] = {
        {5, 4, PANOIMG_FORMAT_GRAY, 5, 20}, {5, 4, PANOIMG_FORMAT_NV21, 5, 30}, {5, 4, PANOIMG_FORMAT_YUYV, 10, 40},
        {5, 4, PANOIMG_FORMAT_RGB, 15, 60},  {5, 4, PANOIMG_FORMAT_RGBA, 20, 80},
    };
    for (const auto& t : table) {
        Img b;
        ASSERT_EQ(PanoImg_Create(&b.r, t.w, t.h, t.format), PANO_OK);
        EXPECT_EQ(b.r.stride, t.stride) << t.format;
        EXPECT_EQ(b.r.size, t.size) << t.format;
    }

    PanoImg c;
    std::memset(&c, 0x5A, sizeof c);
    // An unknown format is found only after the record has been filled in: format and size are
    // kept, stride and data are cleared. Bad arguments, tested further down, are refused before
    // anything is written.
    EXPECT_EQ(PanoImg_Create(&c, 7, 9, 6), PANO_ERR_FORMAT);
    EXPECT_EQ(c.format, 6u);
    EXPECT_EQ(c.width, 7);
    EXPECT_EQ(c.height, 9);
    EXPECT_EQ(c.stride, 0);
    EXPECT_EQ(c.data, nullptr);
    EXPECT_EQ(PanoImg_Create(nullptr, 4, 4, 0), PANO_ERR_ARGUMENT);
    PanoImg untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    PanoImg copy = untouched;
    EXPECT_EQ(PanoImg_Create(&untouched, 0, 4, 0), PANO_ERR_ARGUMENT);
    EXPECT_EQ(PanoImg_Create(&untouched, 4, -1, 0), PANO_ERR_ARGUMENT);
    EXPECT_EQ(std::memcmp(&untouched, &copy, sizeof copy), 0);  // argument checks change nothing
}

TEST(PanoImgCreate, SizesThatDoNotFitAreRefusedNotWrapped)
{
    PanoImg img{};
    // The size has to fit a signed 32-bit field. 40000 * 40000 * 4 is 6.4 billion, and 0x40000000
    // * 4 is exactly 2^32, which would wrap to 0 and look harmless.
    EXPECT_EQ(PanoImg_Create(&img, 40000, 40000, PANOIMG_FORMAT_RGBA), PANO_ERR_ARGUMENT);
    EXPECT_EQ(PanoImg_Create(&img, 0x40000000, 1, PANOIMG_FORMAT_RGBA), PANO_ERR_ARGUMENT);
    // The bytes alone would fit here; rounding the width up to a multiple of 64 is what passes the
    // limit.
    EXPECT_EQ(PanoImg_Create_KX(&img, INT32_MAX, 1, PANOIMG_FORMAT_GRAY), PANO_ERR_ARGUMENT);
    EXPECT_EQ(PanoImg_CreateRef(&img, nullptr, 60000, 60000, 60000, PANOIMG_FORMAT_NV12), PANO_ERR_ARGUMENT);
    EXPECT_EQ(img.data, nullptr);
}

TEST(PanoImgCreate, KxWidthIsPaddedTo64AndBlocksAligned)
{
    Img a, b;
    a.kind = b.kind = Img::kx;
    ASSERT_EQ(PanoImg_Create_KX(&a.r, 65, 10, PANOIMG_FORMAT_GRAY), PANO_OK);
    // width becomes the padded value, so the width asked for survives only in original_width. 65
    // goes up to 128, while 64 is already a multiple and stays.
    EXPECT_EQ(a.r.width, 128);
    EXPECT_EQ(a.r.original_width, 65);
    EXPECT_EQ(a.r.stride, 128);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.r.data) % 4096, 0u);
    ASSERT_EQ(PanoImg_Create_KX(&b.r, 64, 10, PANOIMG_FORMAT_NV12), PANO_OK);
    EXPECT_EQ(b.r.width, 64);
    EXPECT_EQ(b.r.size, 960);
}

TEST(PanoImgCreate, RefWrapsOrAllocates)
{
    PanoImg img{};
    // A YUYV row of 10 pixels needs 20 bytes, so a stride of 19 is refused and 24 is accepted,
    // giving 24 * 4 = 96 bytes.
    EXPECT_EQ(PanoImg_CreateRef(&img, nullptr, 10, 4, 19, PANOIMG_FORMAT_YUYV), PANO_ERR_ARGUMENT);
    Img own;
    ASSERT_EQ(PanoImg_CreateRef(&own.r, nullptr, 10, 4, 24, PANOIMG_FORMAT_YUYV), PANO_OK);
    EXPECT_EQ(own.r.size, 96);
    EXPECT_EQ(own.r.original_width, 10);
    ASSERT_NE(own.r.data, nullptr);
    uint8_t block[64];
    // A bare PanoImg, not an Img: the block is a local array, and no destroy function may be
    // handed it.
    PanoImg wrap{};
    ASSERT_EQ(PanoImg_CreateRef(&wrap, block, 8, 4, 16, PANOIMG_FORMAT_NV12), PANO_OK);
    EXPECT_EQ(wrap.data, block);
    EXPECT_EQ(wrap.size, 96);  // the table's size; the caller vouches for the block
}

TEST(PanoImgCreate, AlignedBlockSitsInsideItsRawAllocation)
{
    PanoImg img{};
    uint8_t* raw = nullptr;
    EXPECT_EQ(PanoImg_CreateAligned(&img, 10, 10, PANOIMG_FORMAT_NV12, nullptr), PANO_ERR_ARGUMENT);
    ASSERT_EQ(PanoImg_CreateAligned(&img, 100, 50, PANOIMG_FORMAT_NV12, &raw), PANO_OK);
    // data is moved up to a 4096 boundary, between 4096 and 8192 bytes past the start of the
    // allocation. It is therefore not a pointer the allocator knows, and raw has to be kept for
    // the release.
    uintptr_t d = reinterpret_cast<uintptr_t>(img.data), r = reinterpret_cast<uintptr_t>(raw);
    EXPECT_EQ(d % 4096, 0u);
    EXPECT_GE(d, r + 4096);
    EXPECT_LE(d, r + 8192);
    EXPECT_EQ(img.original_width, 100);
    std::memset(img.data, 1, static_cast<size_t>(img.size));  // the whole block is usable
    // Clears both the record and raw, which is what makes the second call below harmless.
    PanoImg_DestroyAligned(&img, &raw);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(img.data, nullptr);
    EXPECT_EQ(img.width, 0);
    PanoImg_DestroyAligned(&img, &raw);  // again: nothing left
    PanoImg_DestroyAligned(nullptr, nullptr);
    PanoImg_Destroy(nullptr);
    PanoImg_Destroy_KX(nullptr);
}

TEST(PanoImgClone, CopiesAndLimitsAnOversizedSource)
{
    Img src, dst;
    ASSERT_EQ(PanoImg_Create(&src.r, 6, 4, PANOIMG_FORMAT_NV12), PANO_OK);
    fill_pattern(&src.r);
    ASSERT_EQ(PanoImg_Clone(&src.r, &dst.r), PANO_OK);
    // The source came from plain creation and holds 0 here; the clone records the real width.
    EXPECT_EQ(dst.r.original_width, 6);
    ASSERT_EQ(dst.r.size, src.r.size);
    EXPECT_EQ(std::memcmp(dst.r.data, src.r.data, 36), 0);

    // A record that claims more than its format needs gives only the clone's size.
    std::vector<uint8_t> big(4096, 9);
    // Shares the record of src but points to big, which frees itself. The clone takes 6 * 4 * 3 /
    // 2 = 36 bytes, whatever size claims.
    PanoImg claims = src.r;
    claims.data = big.data();
    claims.size = 4096;
    Img limited;
    ASSERT_EQ(PanoImg_Clone(&claims, &limited.r), PANO_OK);
    EXPECT_EQ(limited.r.size, 36);

    PanoImg bad = src.r;
    // One byte less than a 6-pixel luma row. Each case starts again from src.r, so that only one
    // field is wrong at a time.
    bad.stride = 5;
    Img out;
    EXPECT_EQ(PanoImg_Clone(&bad, &out.r), PANO_ERR_ARGUMENT);
    EXPECT_EQ(PanoImg_Clone(nullptr, &out.r), PANO_ERR_ARGUMENT);
    bad = src.r;
    bad.data = nullptr;
    EXPECT_EQ(PanoImg_Clone(&bad, &out.r), PANO_ERR_NULL);
    bad = src.r;
    bad.format = 9;
    EXPECT_EQ(PanoImg_Clone(&bad, &out.r), PANO_ERR_FORMAT);
}

TEST(PanoImgResize, GrayWorkedValuesOneRowAndPaddedCopy)
{
    Img src, dst;
    ASSERT_EQ(PanoImg_Create(&src.r, 4, 4, PANOIMG_FORMAT_GRAY), PANO_OK);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) src.at(x, y) = static_cast<uint8_t>(10 * x + 100 * (y & 1));
    ASSERT_EQ(PanoImg_Create(&dst.r, 2, 2, PANOIMG_FORMAT_GRAY), PANO_OK);
    ASSERT_EQ(PanoImg_ResizeGray(&dst.r, &src.r), PANO_OK);
    // Steps 1536: pixel 1 sits halfway between source columns and rows 1 and 2.
    EXPECT_EQ(dst.at(0, 0), 0);
    // A step of 1536 is 1.5 source pixels in units of 1024. Columns 1 and 2 hold 10 and 20, which
    // gives 15; rows 1 and 2 add 100 and 0, which gives 50; together they make 65.
    EXPECT_EQ(dst.at(1, 0), 15);
    EXPECT_EQ(dst.at(0, 1), 50);
    EXPECT_EQ(dst.at(1, 1), 65);

    Img row, out;
    ASSERT_EQ(PanoImg_Create(&row.r, 8, 1, PANOIMG_FORMAT_GRAY), PANO_OK);
    std::memset(row.r.data, 200, 8);
    ASSERT_EQ(PanoImg_Create(&out.r, 5, 3, PANOIMG_FORMAT_GRAY), PANO_OK);
    std::memset(out.r.data, 1, 15);
    ASSERT_EQ(PanoImg_ResizeGray(&out.r, &row.r), PANO_OK);
    // A source of a single row has no second row to blend with, and the result is zeros rather
    // than 200. The ones set beforehand prove that the zeros were written.
    for (int i = 0; i < 15; ++i) EXPECT_EQ(out.r.data[i], 0);

    Img a, b;
    ASSERT_EQ(PanoImg_CreateRef(&a.r, nullptr, 5, 3, 8, PANOIMG_FORMAT_GRAY), PANO_OK);
    ASSERT_EQ(PanoImg_CreateRef(&b.r, nullptr, 5, 3, 8, PANOIMG_FORMAT_GRAY), PANO_OK);
    fill_pattern(&a.r);
    // Source and destination have equal sizes here, so the pixels are copied. The 3 padding bytes
    // of each 8-byte row must keep this mark.
    std::memset(b.r.data, 0xEE, 24);
    ASSERT_EQ(PanoImg_ResizeGray(&b.r, &a.r), PANO_OK);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(b.at(x, y), x < 5 ? a.at(x, y) : 0xEE) << x << "," << y;
}

TEST(PanoImgResize, HalfGrayAndYuyvLuma)
{
    Img src, half, wrong;
    ASSERT_EQ(PanoImg_Create(&src.r, 11, 10, PANOIMG_FORMAT_GRAY), PANO_OK);
    fill_pattern(&src.r);
    // 11 columns halve to 5: the odd last column is dropped, and a destination of 6 is refused
    // below.
    ASSERT_EQ(PanoImg_Create(&half.r, 5, 5, PANOIMG_FORMAT_GRAY), PANO_OK);
    ASSERT_EQ(PanoImg_Create(&wrong.r, 6, 5, PANOIMG_FORMAT_GRAY), PANO_OK);
    ASSERT_EQ(PanoImg_ResizeHalfGray(&half.r, &src.r), PANO_OK);
    // The last pixel averages columns 8 and 9 of rows 8 and 9, rounded down; column 10 takes no
    // part.
    EXPECT_EQ(half.at(4, 4), (src.at(8, 8) + src.at(9, 8) + src.at(8, 9) + src.at(9, 9)) >> 2);
    EXPECT_EQ(PanoImg_ResizeHalfGray(&wrong.r, &src.r), PANO_ERR_ARGUMENT);

    Img yuyv, gray;
    ASSERT_EQ(PanoImg_Create(&yuyv.r, 6, 3, PANOIMG_FORMAT_YUYV), PANO_OK);
    fill_pattern(&yuyv.r);
    ASSERT_EQ(PanoImg_Create(&gray.r, 6, 3, PANOIMG_FORMAT_GRAY), PANO_OK);
    ASSERT_EQ(PanoImg_ResizeGrayYUYV(&gray.r, &yuyv.r), PANO_OK);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(gray.at(x, y), yuyv.at(2 * x, y));
}

TEST(PanoImgResize, PixelOperationsRefuseRecordsTheyCannotRead)
{
    Img a, b;
    ASSERT_EQ(PanoImg_Create(&a.r, 8, 8, PANOIMG_FORMAT_GRAY), PANO_OK);
    ASSERT_EQ(PanoImg_Create(&b.r, 4, 4, PANOIMG_FORMAT_GRAY), PANO_OK);
    PanoImg short_block = a.r;
    // One byte short of the 64 that 8 × 8 gray needs. The record is rejected by its stated size,
    // although the block behind it is large enough.
    short_block.size = 63;
    PanoImg no_block = a.r;
    no_block.data = nullptr;
    EXPECT_EQ(PanoImg_ResizeGray(&b.r, &short_block), PANO_ERR_ARGUMENT);
    EXPECT_EQ(PanoImg_ResizeGray(&b.r, &no_block), PANO_ERR_NULL);
    EXPECT_EQ(PanoImg_ResizeYUV(&b.r, nullptr), PANO_ERR_ARGUMENT);
    EXPECT_EQ(PanoImg_ResizeGrayYUYV(&b.r, &a.r), PANO_ERR_ARGUMENT);  // a gray row is half a YUYV row
    EXPECT_EQ(PanoImg_ResizeHalfGray(&b.r, &short_block), PANO_ERR_ARGUMENT);
}

TEST(PanoImgResize, YuvKeepsFlatPlanesFlatAtAnySize)
{
    const int sizes[][4] = {{16, 8, 7, 5}, {7, 5, 16, 8}, {9, 1, 4, 4}, {1, 9, 3, 3}, {4, 4, 4, 4}};
    for (const auto& s : sizes) {
        Img src, dst;
        ASSERT_EQ(PanoImg_Create(&src.r, s[0], s[1], PANOIMG_FORMAT_NV12), PANO_OK);
        ASSERT_EQ(PanoImg_Create(&dst.r, s[2], s[3], PANOIMG_FORMAT_NV12), PANO_OK);
        const int luma = s[0] * s[1];
        // The column within the chroma row decides the byte, so pairs read 50, 200 even where an
        // odd width ends a row on half a pair. If the resize mixed the two channels, values
        // between them would appear.
        for (int i = 0; i < src.r.size; ++i) src.r.data[i] = i < luma ? 100 : (((i - luma) % s[0]) & 1 ? 200 : 50);
        ASSERT_EQ(PanoImg_ResizeYUV(&dst.r, &src.r), PANO_OK);
        // This includes a source of one row, which here keeps its value, unlike in
        // PanoImg_ResizeGray.
        for (int y = 0; y < s[3]; ++y)
            for (int x = 0; x < s[2]; ++x) ASSERT_EQ(dst.at(x, y), 100);
        int rows, pairs, src_rows, src_pairs;
        pano_img_chroma_grid(&dst.r, &rows, &pairs);
        pano_img_chroma_grid(&src.r, &src_rows, &src_pairs);
        // Without source chroma rows there is nothing to derive the colour from, so only the luma
        // is checked.
        if (src_rows == 0) continue;
        for (int r = 0; r < rows; ++r)
            for (int k = 0; k < pairs; ++k) {
                EXPECT_EQ(dst.uv(k, r, 0), 50);
                EXPECT_EQ(dst.uv(k, r, 1), 200);
            }
    }
}

TEST(PanoImgRotate, QuarterTurnsMoveLumaAndChromaAndUndoEachOther)
{
    const int sizes[][2] = {{6, 4}, {8, 2}, {3, 5}, {5, 3}};
    for (const auto& s : sizes) {
        Img src, turned, back;
        ASSERT_EQ(PanoImg_Create(&src.r, s[0], s[1], PANOIMG_FORMAT_NV12), PANO_OK);
        fill_pattern(&src.r);
        ASSERT_EQ(PanoImg_Create(&turned.r, s[1], s[0], PANOIMG_FORMAT_NV12), PANO_OK);
        ASSERT_EQ(PanoImg_Create(&back.r, s[0], s[1], PANOIMG_FORMAT_NV12), PANO_OK);
        ASSERT_EQ(PanoImg_RotateCW90(&turned.r, &src.r), PANO_OK);
        // The turned width is the source height. For a 6 × 4 source W is 4, and the source's top
        // left pixel lands at (3, 0), the top right.
        const int W = turned.r.width;
        for (int y = 0; y < turned.r.height; ++y)
            for (int x = 0; x < W; ++x) ASSERT_EQ(turned.at(x, y), src.at(y, W - 1 - x));
        ASSERT_EQ(PanoImg_RotateCW270(&back.r, &turned.r), PANO_OK);
        for (int y = 0; y < s[1]; ++y)
            for (int x = 0; x < s[0]; ++x) ASSERT_EQ(back.at(x, y), src.at(x, y));
        // Chroma is compared only when both sides are even. With an odd side only the luma is
        // required to come back unchanged.
        if (s[0] % 2 == 0 && s[1] % 2 == 0) {
            // Chroma row k, pair column last − r takes source row r, pair k.
            EXPECT_EQ(turned.uv((W + 1) / 2 - 1, 0, 0), src.uv(0, 0, 0));
            EXPECT_EQ(turned.uv(0, 1, 1), src.uv(1, (W + 1) / 2 - 1, 1));
            EXPECT_EQ(std::memcmp(back.r.data, src.r.data, static_cast<size_t>(src.r.size)), 0);
        }
    }
    Img nv, gray;
    ASSERT_EQ(PanoImg_Create(&nv.r, 4, 2, PANOIMG_FORMAT_NV12), PANO_OK);
    ASSERT_EQ(PanoImg_Create(&gray.r, 2, 4, PANOIMG_FORMAT_GRAY), PANO_OK);
    EXPECT_EQ(PanoImg_RotateCW90(&gray.r, &nv.r), PANO_ERR_FORMAT);
    EXPECT_EQ(PanoImg_RotateCW270(nullptr, &nv.r), PANO_ERR_ARGUMENT);
    PanoImg empty = nv.r;
    empty.data = nullptr;
    // The size is wrong here as well, so this shows that a null block is reported before a size
    // that does not fit.
    EXPECT_EQ(PanoImg_RotateCW90(&empty, &nv.r), PANO_ERR_NULL);
    EXPECT_EQ(PanoImg_RotateCW90(&nv.r, &nv.r), PANO_ERR_ARGUMENT);  // the destination must have the turned size
}

TEST(PanoImgConvert, StudioRangeBt601IntoTheCommonCorner)
{
    Img src, dst;
    ASSERT_EQ(PanoImg_Create(&src.r, 5, 3, PANOIMG_FORMAT_NV12), PANO_OK);
    ASSERT_EQ(PanoImg_Create(&dst.r, 4, 4, PANOIMG_FORMAT_RGBA), PANO_OK);
    // In studio range 16 is black and 235 is white, and chroma of 128 adds no colour, so the
    // expected pixels are exactly 0 and 255.
    std::memset(src.r.data, 16, 15);
    src.at(1, 0) = 235;
    std::memset(src.r.data + 15, 128, static_cast<size_t>(src.r.size - 15));
    std::memset(dst.r.data, 0x77, 64);
    ASSERT_EQ(PanoImg_ConvertYUV2RGBA(&dst.r, &src.r), PANO_OK);
    const uint8_t black[4] = {0, 0, 0, 255}, white[4] = {255, 255, 255, 255}, none[4] = {0, 0, 0, 0};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // 5 × 3 and 4 × 4 share 4 columns and 3 rows, but rows are converted in twos, so only
            // rows 0 and 1 are filled. The rest is cleared, alpha included, which the 0x77 set
            // before makes visible.
            const uint8_t* want = y >= 2 ? none : (x == 1 && y == 0 ? white : black);
            EXPECT_EQ(std::memcmp(&dst.r.data[y * 16 + 4 * x], want, 4), 0) << x << "," << y;
        }
    EXPECT_EQ(PanoImg_ConvertYUV2RGBA(&src.r, &dst.r), PANO_ERR_FORMAT);
    EXPECT_EQ(PanoImg_ConvertYUV2RGBA(nullptr, &src.r), PANO_ERR_ARGUMENT);
    PanoImg empty = dst.r;
    empty.data = nullptr;
    EXPECT_EQ(PanoImg_ConvertYUV2RGBA(&empty, &src.r), PANO_ERR_NULL);
}

TEST(PanoImgCopy, OverlapOfThePlacedSource)
{
    Img dst, src;
    ASSERT_EQ(PanoImg_Create(&dst.r, 8, 4, PANOIMG_FORMAT_NV12), PANO_OK);
    ASSERT_EQ(PanoImg_Create(&src.r, 6, 4, PANOIMG_FORMAT_NV12), PANO_OK);
    fill_pattern(&src.r);
    ASSERT_EQ(PanoImg_CopyEx(&dst.r, &src.r, -3, 0), PANO_OK);
    // Placed at -3, the 6 columns of the source lose 3, and columns 3 to 5 land on 0 to 2. The
    // remainder of the destination is left alone.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(dst.at(x, y), x < 3 ? src.at(x + 3, y) : 0) << x << "," << y;
    // Chroma from pair 1 (column 3 rounded down to even) to pair 0; 2 bytes wide.
    EXPECT_EQ(dst.uv(0, 0, 0), src.uv(1, 0, 0));
    EXPECT_EQ(dst.uv(0, 1, 1), src.uv(1, 1, 1));
    EXPECT_EQ(dst.uv(1, 0, 0), 0);

    Img moved;
    ASSERT_EQ(PanoImg_Create(&moved.r, 8, 4, PANOIMG_FORMAT_NV12), PANO_OK);
    ASSERT_EQ(PanoImg_CopyEx(&moved.r, &src.r, 2, 2), PANO_OK);
    EXPECT_EQ(moved.at(2, 2), src.at(0, 0));
    EXPECT_EQ(moved.at(7, 3), src.at(5, 1));
    // A move by (2, 2) is one chroma pair and one chroma row, because chroma has half the
    // resolution in both directions.
    EXPECT_EQ(moved.uv(1, 1, 0), src.uv(0, 0, 0));

    std::vector<uint8_t> before(dst.r.data, dst.r.data + dst.r.size);
    // No overlap counts as success and changes nothing. 8 is the first column past the right edge,
    // -4 the first position wholly above. INT32_MIN has no positive counterpart, so the clipping
    // must not simply negate it.
    EXPECT_EQ(PanoImg_CopyEx(&dst.r, &src.r, 8, 0), PANO_OK);
    EXPECT_EQ(PanoImg_CopyEx(&dst.r, &src.r, 0, -4), PANO_OK);
    EXPECT_EQ(PanoImg_CopyEx(&dst.r, &src.r, INT32_MIN, 0), PANO_OK);
    EXPECT_EQ(std::vector<uint8_t>(dst.r.data, dst.r.data + dst.r.size), before);

    Img rgba_dst, rgba_src;
    ASSERT_EQ(PanoImg_Create(&rgba_dst.r, 3, 2, PANOIMG_FORMAT_RGBA), PANO_OK);
    ASSERT_EQ(PanoImg_Create(&rgba_src.r, 2, 2, PANOIMG_FORMAT_RGBA), PANO_OK);
    fill_pattern(&rgba_src.r);
    ASSERT_EQ(PanoImg_CopyEx(&rgba_dst.r, &rgba_src.r, 1, 1), PANO_OK);
    // Row 1 starts at byte 12 and column 1 at 4 more; only the source's first row fits, 2 pixels
    // of 4 bytes.
    EXPECT_EQ(std::memcmp(&rgba_dst.r.data[12 + 4], rgba_src.r.data, 8), 0);

    Img y1, y2;
    ASSERT_EQ(PanoImg_Create(&y1.r, 4, 2, PANOIMG_FORMAT_YUYV), PANO_OK);
    ASSERT_EQ(PanoImg_Create(&y2.r, 4, 2, PANOIMG_FORMAT_YUYV), PANO_OK);
    // YUYV cannot be placed even on its own format; the next line refuses two formats that differ.
    EXPECT_EQ(PanoImg_CopyEx(&y1.r, &y2.r, 0, 0), PANO_ERR_FORMAT);
    EXPECT_EQ(PanoImg_CopyEx(&dst.r, &rgba_src.r, 0, 0), PANO_ERR_FORMAT);
    EXPECT_EQ(PanoImg_CopyEx(nullptr, &src.r, 0, 0), PANO_ERR_NULL);
}

// The _KX records take their pitch from a device of the CPU runtime.
class PanoImgKx : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT here skips the test body, but TearDown still runs, hence its check for a
        // null device_.
        ASSERT_EQ(tez_krd_load(&ctx_), tez_success);
        uint32_t version = 0;
        ASSERT_EQ(ctx_.create_device(&device_, &version, 0), 0);
    }
    void TearDown() override
    {
        if (device_) ctx_.destroy_device(&device_);
    }
    tez_krd_context_t ctx_{};
    KxDevice* device_ = nullptr;
};

TEST_F(PanoImgKx, DeviceDecidesPitchAndSize)
{
    uint32_t pitch = 0, size = 0;
    ASSERT_EQ(device_->GetSurface2DInfo(100, 30, KX_FORMAT_NV12, &pitch, &size), 0);
    Img ref;
    ref.kind = Img::kx;
    // The stride passed in is 0, so pitch and size must come from the device, as queried above.
    ASSERT_EQ(PanoImg_CreateRef_KX(&ref.r, nullptr, 100, 30, 0, PANOIMG_FORMAT_NV12, device_), PANO_OK);
    EXPECT_EQ(ref.r.stride, static_cast<int32_t>(pitch));
    EXPECT_EQ(ref.r.size, static_cast<int32_t>(size));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ref.r.data) % 4096, 0u);

    Img src, clone;
    clone.kind = Img::kx;
    ASSERT_EQ(PanoImg_Create(&src.r, 100, 30, PANOIMG_FORMAT_NV12), PANO_OK);
    fill_pattern(&src.r);
    ASSERT_EQ(PanoImg_Clone_KX(&src.r, &clone.r, device_), PANO_OK);
    EXPECT_EQ(clone.r.stride, static_cast<int32_t>(pitch));
    // 30 luma rows plus 15 chroma rows. They are compared one by one since the clone's pitch may
    // be wider than the 100 bytes of the source.
    for (int row = 0; row < 45; ++row)
        ASSERT_EQ(std::memcmp(clone.r.data + row * clone.r.stride, src.r.data + row * 100, 100), 0) << row;

    Img plain;
    plain.kind = Img::kx;
    ASSERT_EQ(PanoImg_Clone_KX(&src.r, &plain.r, nullptr), PANO_OK);
    // Without a device the clone keeps the stride of the source. It is not padded to 128 as
    // PanoImg_Create_KX would do, so the blocks can be compared as a whole.
    EXPECT_EQ(plain.r.stride, 100);
    EXPECT_EQ(std::memcmp(plain.r.data, src.r.data, static_cast<size_t>(src.r.size)), 0);
}

TEST_F(PanoImgKx, ADevicePitchTooNarrowForTheFormatIsRefused)
{
    PanoImg img{};
    // 400 bytes are enough for 100 RGBA pixels, so the refusal comes from the pitch the device
    // reports, which replaces the caller's value.
    EXPECT_EQ(PanoImg_CreateRef_KX(&img, nullptr, 100, 30, 400, PANOIMG_FORMAT_RGBA, device_), PANO_ERR_ARGUMENT);
    Img rgba, clone;
    ASSERT_EQ(PanoImg_Create(&rgba.r, 100, 30, PANOIMG_FORMAT_RGBA), PANO_OK);
    EXPECT_EQ(PanoImg_Clone_KX(&rgba.r, &clone.r, device_), PANO_ERR_ARGUMENT);
    EXPECT_EQ(clone.r.data, nullptr);
}

}  // namespace
