// A montage on real faces: a scene of two people from the Essex photos, and a
// second shot of it moved by (3, 2), 12 levels brighter and with another
// person's face in place of the first. The seams must keep off the second
// person, and inside the cut the result must be the second shot offset by the
// blend's correction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "image_montage/image_montage_blending.h"
#include "image_montage/image_montage_boundary_cut.h"
#include "image_montage/image_montage_engine.h"
#include "montage_fixtures.h"
#include "test_util.h"

namespace {

using montage_test::Rgba;

const char* const kPersonA = "identities/essex/faces94/female/anpage/anpage.1.jpg";
const char* const kPersonB = "identities/essex/faces94/male/9326871/9326871.1.jpg";
const char* const kPersonC = "identities/essex/faces94/female/asamma/asamma.1.jpg";

bool load(const char* rel, Rgba& out)
{
    tez_image img{};
    if (!tez_test::load_image(tez_test::data_dir() + "/" + rel, tez_image_format_rgba32, &img)) return false;
    out = Rgba(img.width, img.height);
    for (int y = 0; y < img.height; ++y)
        std::memcpy(out.at(0, y), img.data + size_t(y) * img.stride, size_t(img.width) * 4);
    tez_image_destroy(&img);
    return true;
}

void paste(Rgba& dst, const Rgba& src, int x0, int y0, int sx, int sy, int w, int h)
{
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) std::memcpy(dst.at(x0 + x, y0 + y), src.at(sx + x, sy + y), 4);
}

class RealPhoto : public ::testing::Test {
protected:
    void SetUp() override
    {
        TEZ_NEED_DATA(kPersonA);
        TEZ_NEED_DATA(kPersonB);
        TEZ_NEED_DATA(kPersonC);
        Rgba a, b, c;
        ASSERT_TRUE(load(kPersonA, a) && load(kPersonB, b) && load(kPersonC, c));
        main_ = Rgba(420, 400);
        for (int y = 0; y < main_.height; ++y)
            for (int x = 0; x < main_.width; ++x) {
                uint8_t* p = main_.at(x, y);
                p[0] = uint8_t(90 + x / 6);
                p[1] = uint8_t(80 + y / 5);
                p[2] = uint8_t(120);
                p[3] = uint8_t(255 - (x + y) % 7);
            }
        paste(main_, a, 30, 100, 0, 0, a.width, a.height);
        paste(main_, b, 170, 100, 0, 0, b.width, b.height);
        // The second shot: the scene moved by (3, 2), brighter, another face.
        Rgba moved(420, 400);
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 420; ++x)
                std::memcpy(moved.at(x, y), main_.at(std::max(0, x - 3), std::max(0, y - 2)), 4);
        paste(moved, c, sub_faces_[0].left, sub_faces_[0].top, 50, 45, 80, 110);
        sub_ = montage_test::shifted_colour(moved, 12);
    }

    Rgba main_, sub_;
    const tez_rect main_faces_[2] = {{80, 145, 159, 254}, {220, 145, 299, 254}};
    const tez_rect sub_faces_[2] = {{83, 147, 162, 256}, {223, 147, 302, 256}};
};

TEST_F(RealPhoto, SeamsAvoidTheOtherFaceAndTheCutCarriesTheSecondShot)
{
    const int margin = 100;  // wide enough for the region to reach the second person
    tez_image_montage* im = nullptr;
    ASSERT_EQ(tez_image_montage_create(nullptr, &im), tez_success);
    tez_image_montage_parameters p{margin};
    ASSERT_EQ(tez_image_montage_set_parameters(im, &p), tez_success);
    tez_image m = main_.image(), s = sub_.image();
    ASSERT_EQ(tez_image_montage_set_main_image(im, &m, main_faces_, 2), tez_success);
    ASSERT_EQ(tez_image_montage_set_sub_image(im, &s, sub_faces_, 2), tez_success);
    Rgba result(420, 400);
    tez_image r = result.image();
    ASSERT_EQ(tez_image_montage_run(im, 0, 0, &r), tez_success);
    tez_image_montage_destroy(im);

    // The same steps by hand, to see the cut.
    image_handle_t mh = main_.handle(), sh = sub_.handle();
    mh.objects = const_cast<tez_rect*>(main_faces_);
    mh.num_objects = 2;
    sh.objects = const_cast<tez_rect*>(sub_faces_);
    sh.num_objects = 2;
    const tez_rect mr = compute_search_region(&main_faces_[0], 420, 400, margin);
    const tez_rect sr = compute_search_region(&sub_faces_[0], 420, 400, margin);
    const int w = mr.right - mr.left + 1, h = mr.bottom - mr.top + 1;
    std::vector<int32_t> map(size_t(w) * h, 0);
    WeightInfo weight{w, h, w, map.data()};
    fill_weight_map(&weight, &mh, &mr, 0, &sh, &sr, 0);
    Rgba crop(w, h);
    image_handle_t ch = crop.handle();
    ASSERT_EQ(resize_cropped_image(&ch, &sh, &sr), tez_success);
    const tez_rect face{main_faces_[0].left - mr.left, main_faces_[0].top - mr.top, main_faces_[0].right - mr.left,
                        main_faces_[0].bottom - mr.top};
    MVCBoundaryInfo cut;
    MVCBoundaryInfo_Init(&cut);
    ASSERT_EQ(BoundaryCut(&mh, &ch, &weight, &mr, &face, 0, &cut), 0);

    // The other person's face reaches into the region, and no boundary point
    // lies on it.
    const tez_rect other = main_faces_[1];
    ASSERT_LT(other.left, mr.right);
    int protected_pixels = 0;
    for (int32_t v : map) protected_pixels += v;
    EXPECT_GT(protected_pixels, 1000);
    int lo = 255, hi = -255;
    for (int i = 0; i < cut.num_points; ++i) {
        const int x = cut.points[2 * i] + mr.left, y = cut.points[2 * i + 1] + mr.top;
        EXPECT_FALSE(x >= other.left && x <= other.right && y >= other.top && y <= other.bottom)
            << "boundary point on the protected face at " << x << "," << y;
        for (int k = 0; k < 3; ++k) {
            lo = std::min(lo, cut.diffs[3 * i + k]);
            hi = std::max(hi, cut.diffs[3 * i + k]);
        }
    }
    // The chosen face lies wholly inside the cut.
    auto mask_at = [&](int x, int y) {
        const int bx = x - mr.left - cut.x, by = y - mr.top - cut.y;
        if (bx < 0 || by < 0 || bx >= cut.width || by >= cut.height) return -1;
        return cut.mask[by * cut.width + bx];
    };
    for (int y = main_faces_[0].top; y <= main_faces_[0].bottom; ++y)
        for (int x = main_faces_[0].left; x <= main_faces_[0].right; ++x) ASSERT_EQ(mask_at(x, y), 1) << x << "," << y;

    // Outside the cut the result is the main photo; inside, the crop moved by
    // a correction that lies between the outline's smallest and largest
    // differences.
    long sum = 0, count = 0, face_change = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 420; ++x) {
            const int inside = mask_at(x, y);
            for (int k = 0; k < 4; ++k) {
                const int out = result.at(x, y)[k];
                if (inside != 1 || k == 3) {
                    ASSERT_EQ(out, main_.at(x, y)[k]) << x << "," << y << " channel " << k;
                    continue;
                }
                const int delta = out - crop.at(x - mr.left, y - mr.top)[k];
                if (out > 0 && out < 255) {
                    ASSERT_GE(delta, lo - 1) << x << "," << y;
                    ASSERT_LE(delta, hi + 1) << x << "," << y;
                }
                sum += delta;
                ++count;
            }
            if (x >= 100 && x <= 140 && y >= 170 && y <= 230)
                face_change += std::abs(result.at(x, y)[1] - main_.at(x, y)[1]);
        }
    ASSERT_GT(count, 0);
    // The seams seek where the shots agree best, so the outline's mean
    // difference is smaller than the brightness change; the correction
    // follows the outline's differences.
    long diff_sum = 0;
    for (int i = 0; i < 3 * cut.num_points; ++i) diff_sum += cut.diffs[i];
    const double mean_diff = double(diff_sum) / (3 * cut.num_points);
    EXPECT_LT(mean_diff, -2.0);
    EXPECT_NEAR(double(sum) / count, mean_diff, 3.0);
    EXPECT_GT(face_change / (41 * 61), 8) << "the face was not replaced";

    // The interface ran exactly these steps.
    Rgba by_hand(420, 400);
    image_handle_t oh = by_hand.handle();
    ASSERT_EQ(Blending(&mh, &ch, &mr, &cut, 1, &oh), 0);
    EXPECT_EQ(by_hand.pixels, result.pixels);
    MVCBoundaryInfo_Release(&cut);

}

}  // namespace
