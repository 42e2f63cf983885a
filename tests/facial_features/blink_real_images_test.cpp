// Blink accuracy on data that no training saw: the held-out fifth of
// eyes_open_closed and the (nearly all open) eyes of faces_5pt testing.txt.
#include <gtest/gtest.h>

#include "blink_smile_real_data.h"

namespace {

using namespace blink_smile_data;

// Owns one detector with its default threshold, which the measured rates below depend on.
struct Blink {
    tez_blink_detection* h = nullptr;
    Blink() { EXPECT_EQ(tez_blink_detection_create(nullptr, &h), tez_success); }
    ~Blink() { tez_blink_detection_destroy(h); }
};

TEST(BlinkRealImages, HeldOutEyePatches)
{
    TEZ_NEED_DATA("eyes_open_closed");
    Blink b;
    const char* folders[4] = {"openLeftEyes", "openRightEyes", "closedLeftEyes", "closedRightEyes"};
    int n[2] = {}, hits[2] = {};
    for (int k = 0; k < 4; ++k) {
        // Folders 0 and 1 hold open eyes, 2 and 3 closed ones; odd numbers are right eyes.
        const bool closed = k >= 2, right = k % 2 == 1;
        const std::string dir = tez_test::data_dir() + "/eyes_open_closed/" + folders[k];
        for (const std::string& name : files_in(dir)) {
            // The key is the file name without its last six characters, so files that differ only
            // there are held out together. The prefix keeps open and closed names apart.
            if (!eye_held_out((closed ? "c:" : "o:") + name.substr(0, name.size() - 6))) continue;
            tez_image file{};
            ASSERT_TRUE(load(dir + "/" + name, &file));
            // The 24 x 24 file inside a frame of repeated edges, as the engine's
            // patch of an eye 32 pixels from the other.
            tez_test::OwnedImage frame(40, 40, tez_image_format_gray);
            // File pixel (0, 0) lands at frame pixel (8, 8), and the clamped index repeats the
            // border outside columns and rows 8 to 31.
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 40; ++x)
                    frame.image.data[y * frame.image.stride + x] =
                        file.data[std::min(23, std::max(0, y - 8)) * file.stride + std::min(23, std::max(0, x - 8))];
            tez_image_destroy(&file);
            // The other eye lies at x = 51 or -13, outside the 40-pixel frame but within half the
            // eye distance, 16, so the run accepts it.
            tez_point here{19, 20}, other{right ? 19 - 32 : 19 + 32, 20};
            tez_blink_detection_result r{};
            ASSERT_EQ(tez_blink_detection_run(b.h, frame.get(), right ? &other : &here, right ? &here : &other, &r),
                      tez_success);
            ++n[closed];
            // Only the flag of the eye that is really in the frame counts; the other eye has no
            // picture.
            hits[closed] += (right ? r.right_blink : r.left_blink) == int(closed);
        }
    }
    ASSERT_GT(n[0] + n[1], 900);
    const double accuracy = double(hits[0] + hits[1]) / (n[0] + n[1]);
    // Measured: 94.9% overall, 96.7% of open and 93.0% of closed eyes.
    EXPECT_GE(accuracy, 0.93) << "open " << hits[0] << "/" << n[0] << ", closed " << hits[1] << "/" << n[1];
    // Separate limits per class, so that a gain on open eyes cannot hide a loss on closed ones.
    EXPECT_GE(double(hits[0]) / n[0], 0.94);
    EXPECT_GE(double(hits[1]) / n[1], 0.91);
}

TEST(BlinkRealImages, OpenEyesOfFaceCrops)
{
    TEZ_NEED_DATA("faces_5pt");
    Blink b;
    int eyes = 0, open = 0;
    for (const Face& f : faces_5pt("testing.txt")) {
        tez_image img{};
        ASSERT_TRUE(load(f.path, &img));
        tez_blink_detection_result r{};
        ASSERT_EQ(tez_blink_detection_run(b.h, &img, &f.left, &f.right, &r), tez_success);
        tez_image_destroy(&img);
        eyes += 2;
        open += !r.left_blink + !r.right_blink;
    }
    // Guards the ratio below against an empty or cut-off list.
    ASSERT_GT(eyes, 5000);
    EXPECT_GE(double(open) / eyes, 0.82);  // 84.8% measured
}

}  // namespace
