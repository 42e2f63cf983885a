// Life cycle of the face detection engine: default config, create checks,
// the published limits, argument and status errors, and broken handles.
#include <climits>
#include <cmath>

#include "api_test_support.h"

namespace {

using fd_test::Engine;

// Drives the face detection engine through its C interface and looks into the internal record
// where the interface shows too little. Most tests start from a valid config, handle or image,
// spoil one thing and compare the returned code. Several also check the log trail, where the
// failing function writes a TEZ_EXCEPTION line and its caller adds a "from ..." line. The run
// calls return either a face count or an error code, so success is tested as zero or more. Two
// tests damage the detector inside a live handle: one puts it back, the other leaves the handle
// broken to its end.
TEST(FaceDetectionApi, DefaultConfigIsVersion101WithoutTargetsOrCallbacks)
{
    EXPECT_EQ(tez_face_detection_get_default_config(nullptr), tez_err_invalid_argument);
    tez_config c;
    // Fills the record with a non-zero pattern first, so a field that the call forgets to write
    // shows up below instead of passing as zero or null by luck.
    std::memset(&c, 0xAB, sizeof c);
    ASSERT_EQ(tez_face_detection_get_default_config(&c), tez_success);
    EXPECT_EQ(c.version.major, 1);
    EXPECT_EQ(c.version.minor, 0);
    EXPECT_EQ(c.version.patch, 1);
    EXPECT_STREQ(c.version.description, "TEZ 1.0.1-314 - Face Detection 2.7.0-OPT1.1");
    // One comparison covers the four words: a bit set in any of them survives the OR.
    EXPECT_EQ(c.gpu_supported | c.target2_supported | c.gpu_requested | c.target2_requested, 0u);
    EXPECT_EQ(c.log_debug, nullptr);
    EXPECT_EQ(c.log_error, nullptr);
    EXPECT_EQ(c.log_warning, nullptr);
    EXPECT_EQ(c.log_info, nullptr);
}

TEST(FaceDetectionApi, PublicRecordCarriesVersionAndPublishedLimits)
{
    Engine e;
    ASSERT_NE(e.h, nullptr);
    // The handle and the internal record must share one address, so that a pointer to either
    // stands for the same engine.
    EXPECT_EQ(static_cast<void*>(e.h), static_cast<void*>(e.internal()));
    EXPECT_EQ(e.h->version.patch, 1);
    EXPECT_STREQ(e.h->version.description, "TEZ 1.0.1-314 - Face Detection 2.7.0-OPT1.1");
    EXPECT_EQ(e.h->max_supported_num_faces, 32u);
    EXPECT_EQ(e.h->min_supported_face_size, 32);
    EXPECT_EQ(e.h->max_supported_rip_range, 180);
    EXPECT_EQ(e.h->rip_range_resolution, 30);
    EXPECT_EQ(e.h->max_supported_rop_range, 90);
    EXPECT_EQ(e.h->rop_range_resolution, 90);
    // The detector's bit sets behind the defaults.
    face_detector_param_t p = e.fd_params();
    // As bits, 59 is 32 + 16 + 8 + 2 + 1, and the supported 443 is the same set plus 128 and 256.
    // The default therefore stays within what is supported, which a change to either number has to
    // preserve.
    EXPECT_EQ(p.rip_flag, 59u);
    EXPECT_EQ(p.rop_flag, 5u);
    EXPECT_EQ(p.supported_rip_flag, 443u);
    EXPECT_EQ(p.supported_rop_flag, 5u);
    EXPECT_EQ(p.max_computable_pixels, 14000);
}

TEST(FaceDetectionApi, CreateRejectsBadConfigsWithNullHandle)
{
    // The edit is a plain function pointer, which works because the lambdas below capture nothing.
    struct Case {
        const char* name;
        void (*edit)(tez_config*);
        tez_err expected;
    };
    const Case cases[] = {
        {"version 1.0.2", [](tez_config* c) { c->version.patch = 2; }, tez_err_not_supported},
        {"version 2.0.1", [](tez_config* c) { c->version.major = 2; }, tez_err_not_supported},
        {"gpu requested, not supported", [](tez_config* c) { c->gpu_requested = 1; }, tez_err_not_supported},
        {"target2 requested, not supported", [](tez_config* c) { c->target2_requested = 1; },
         tez_err_not_supported},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh default config for each case keeps one edit from leaking into the next, so a
        // refusal has a single cause.
        tez_config c;
        tez_face_detection_get_default_config(&c);
        k.edit(&c);
        tez_face_detection* h = reinterpret_cast<tez_face_detection*>(&c);  // anything but null
        tez_test::LogCapture log;
        EXPECT_EQ(tez_face_detection_create(&c, &h), k.expected);
        EXPECT_EQ(h, nullptr);
        // All four cases are refused in create_face_detector(), not in the public function, so
        // they share these two lines: the origin and the caller that passes the error on. Moving a
        // check elsewhere changes this text even if the returned code stays the same.
        EXPECT_TRUE(log.has_error("TEZ_EXCEPTION(tez_err_not_supported)  @ create_face_detector()"));
        EXPECT_TRUE(log.has_error("from create_face_detector(tez_fd_config, &self->fd) @ tez_face_detection_create()"));
    }
    // A request that its capability word allows is fine.
    tez_config c;
    tez_face_detection_get_default_config(&c);
    c.gpu_supported = 1;
    c.gpu_requested = 1;
    Engine e(&c);
    EXPECT_NE(e.h, nullptr);
    // The same config has just been used to create an engine, so the missing place for the handle
    // is what gets refused here.
    EXPECT_EQ(tez_face_detection_create(&c, nullptr), tez_err_invalid_argument);
    // Destroying null has to return quietly; there is no result to compare, and a crash would be
    // the failure.
    tez_face_detection_destroy(nullptr);
}

// The log callback has no parameter for user data, so its destination has to be a global. It
// points at a vector local to the test below and must be set before the callback can run, because
// collect_line() does not check it for null.
std::vector<std::string>* g_lines;
int32_t collect_line(const char* fmt, va_list args)
{
    char buf[512];
    // Formats at once, since args is valid only during the call. A line longer than 511 characters
    // is cut to fit the buffer with its terminator.
    std::vsnprintf(buf, sizeof buf, fmt, args);
    g_lines->push_back(buf);
    return 0;
}

TEST(FaceDetectionApi, CreateInstallsLogCallbacksBeforeItsChecks)
{
    std::vector<std::string> lines;
    g_lines = &lines;
    tez_config c;
    tez_face_detection_get_default_config(&c);
    // Version 1.7.1 is certain to be refused, and the refusal is logged during create itself. The
    // line can reach collect_line() only if the callback was installed before the version was
    // checked.
    c.version.minor = 7;
    c.log_error = collect_line;
    tez_face_detection* h = nullptr;
    // Has to stay an EXPECT: an ASSERT would return on failure and skip the removal of the
    // callback below.
    EXPECT_EQ(tez_face_detection_create(&c, &h), tez_err_not_supported);
    // The callback outlasts the failed create. Left in place, it would send later errors into a
    // vector that no longer exists once this test returns.
    tez_log_set_external_error(nullptr);
    // Stops here when nothing was logged, because the next line reads lines[0].
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("TEZ_EXCEPTION(tez_err_not_supported)"), std::string::npos);
}

// Every operation but create and destroy: null and capacity errors come
// first, the status check next.
TEST(FaceDetectionApi, ArgumentAndStatusErrors)
{
    Engine e;
    tez_test::OwnedImage img(64, 48, tez_image_format_gray);
    fd_test::fill_pattern(img.get());
    tez_face_detection_result r[4];
    // The parameters come from the engine itself, so the set calls below cannot be refused for
    // their values.
    tez_face_detection_parameters p = e.params();
    tez_face_detection* h = e.h;
    tez_image* im = img.get();
    // The result is an int32_t because the table mixes calls that return tez_err with run calls
    // that return a count or an error.
    struct Case {
        const char* name;
        int32_t got;
        int32_t expected;
    };
    // Must come before the table: the calls run while the array is being initialised, in the order
    // listed, and the loop afterwards merely compares what they returned.
    tez_test::LogCapture log;
    const Case cases[] = {
        {"reset null", tez_face_detection_reset(nullptr), tez_err_invalid_argument},
        {"set null handle", tez_face_detection_set_parameters(nullptr, &p), tez_err_invalid_argument},
        {"set null params", tez_face_detection_set_parameters(h, nullptr), tez_err_invalid_argument},
        {"get null handle", tez_face_detection_get_parameters(nullptr, &p), tez_err_invalid_argument},
        {"get null params", tez_face_detection_get_parameters(h, nullptr), tez_err_invalid_argument},
        {"image null handle", tez_face_detection_run_in_image(nullptr, im, r, 4), tez_err_invalid_argument},
        {"image null image", tez_face_detection_run_in_image(h, nullptr, r, 4), tez_err_invalid_argument},
        {"image null results", tez_face_detection_run_in_image(h, im, nullptr, 4), tez_err_invalid_argument},
        {"image capacity 0", tez_face_detection_run_in_image(h, im, r, 0), tez_err_invalid_argument},
        {"image capacity -1", tez_face_detection_run_in_image(h, im, r, -1), tez_err_invalid_argument},
        {"preview null handle", tez_face_detection_run_in_preview(nullptr, im, r, 4), tez_err_invalid_argument},
        {"preview null image", tez_face_detection_run_in_preview(h, nullptr, r, 4), tez_err_invalid_argument},
        {"preview null results", tez_face_detection_run_in_preview(h, im, nullptr, 4), tez_err_invalid_argument},
        {"preview capacity 0", tez_face_detection_run_in_preview(h, im, r, 0), tez_err_invalid_argument},
    };
    for (const Case& k : cases) EXPECT_EQ(k.got, k.expected) << k.name;
    EXPECT_TRUE(log.has_error("TEZ_EXCEPTION(tez_err_invalid_argument)  @ tez_face_detection_run_in_image()"));

    // A handle without its detector fails every operation with invalid_status.
    face_detector_t* fd = e.internal()->fd;
    // The detector pointer is kept in fd and put back below, or the engine would lose its detector
    // for good. The checks in between are EXPECTs, so a failed one cannot skip that step.
    e.internal()->fd = nullptr;
    // The arguments are valid now, which leaves the missing detector as the reason for each
    // refusal.
    const Case status_cases[] = {
        {"reset", tez_face_detection_reset(h), tez_err_invalid_status},
        {"set", tez_face_detection_set_parameters(h, &p), tez_err_invalid_status},
        {"get", tez_face_detection_get_parameters(h, &p), tez_err_invalid_status},
        {"image", tez_face_detection_run_in_image(h, im, r, 4), tez_err_invalid_status},
        {"preview", tez_face_detection_run_in_preview(h, im, r, 4), tez_err_invalid_status},
    };
    for (const Case& k : status_cases) EXPECT_EQ(k.got, k.expected) << k.name;
    EXPECT_TRUE(log.has_error("from check_status(self) @ tez_face_detection_run_in_preview()"));
    e.internal()->fd = fd;
    // With the detector back the same handle works again, so the refused calls did no lasting
    // harm.
    EXPECT_GE(tez_face_detection_run_in_image(h, im, r, 4), 0);
}

// Records the engine cannot read are refused before anything is read, and
// leave the engine as it was.
TEST(FaceDetectionApi, RejectsImageRecordsThatDoNotCoverTheirGeometry)
{
    Engine e;
    tez_test::OwnedImage big(640, 480, tez_image_format_rgba32);  // a block large enough for every case
    // A flat gray value gives the block defined contents without a face, which the count of 0 at
    // the end depends on.
    std::memset(big.image.data, 90, big.image.size);
    struct Case {
        const char* name;
        int format, width, height, stride;
        uint32_t size;
        tez_err expected;
    };
    // Most rows break one rule and keep the rest valid. For 64 x 48, gray needs 3072 bytes and
    // gets 3071; nv12 and yv12 need 4608 and get 3072 and 3840. The nv21 row has 6144 bytes, more
    // than enough, so its stride of 32 is what fails. The unknown format has 12288 bytes, which
    // leaves the format as the fault, and it has its own error code.
    const Case cases[] = {
        {"0 x 0 gray", tez_image_format_gray, 0, 0, 0, 0, tez_err_invalid_argument},
        {"0 x 48 gray", tez_image_format_gray, 0, 48, 64, 64 * 48, tez_err_invalid_argument},
        {"64 x 0 nv12", tez_image_format_nv12, 64, 0, 64, 0, tez_err_invalid_argument},
        {"negative width", tez_image_format_gray, -64, 48, 64, 64 * 48, tez_err_invalid_argument},
        {"gray one byte short", tez_image_format_gray, 64, 48, 64, 64 * 48 - 1, tez_err_invalid_argument},
        {"nv12 without chroma", tez_image_format_nv12, 64, 48, 64, 64 * 48, tez_err_invalid_argument},
        {"nv21 stride below width", tez_image_format_nv21, 64, 48, 32, 64 * 48 * 2, tez_err_invalid_argument},
        {"rgba32 size of gray", tez_image_format_rgba32, 64, 48, 256, 64 * 48, tez_err_invalid_argument},
        {"yuy2 half a frame", tez_image_format_yuy2, 64, 48, 128, 64 * 48, tez_err_invalid_argument},
        {"yv12 without V plane", tez_image_format_yv12, 64, 48, 64, 64 * 48 * 5 / 4, tez_err_invalid_argument},
        {"unknown format", 6, 64, 48, 64, 64 * 48 * 4, tez_err_not_supported},
    };
    tez_face_detection_result r[4];
    for (const Case& k : cases) {
        tez_image im{big.image.data, k.size, k.width, k.height, k.format, k.stride, 0};
        EXPECT_EQ(tez_face_detection_run_in_image(e.h, &im, r, 4), k.expected) << k.name;
        EXPECT_EQ(tez_face_detection_run_in_preview(e.h, &im, r, 4), k.expected) << k.name;
    }
    // Size, stride and format fit each other here, so the null data pointer is the one thing to
    // refuse.
    tez_image null_block{nullptr, 64 * 48, 64, 48, tez_image_format_gray, 64, 0};
    EXPECT_EQ(tez_face_detection_run_in_image(e.h, &null_block, r, 4), tez_err_invalid_argument);
    // Nothing was taken from the refused frames.
    EXPECT_EQ(e.internal()->preview_width, 0);
    // An accepted frame does set preview_width, which gives the 0 checked above its meaning: the
    // refused frames had not got that far.
    tez_image ok{big.image.data, 64 * 48, 64, 48, tez_image_format_gray, 64, 0};
    EXPECT_EQ(tez_face_detection_run_in_preview(e.h, &ok, r, 4), 0);
    EXPECT_EQ(e.internal()->preview_width, 64);
}

// Still images are scanned in quarter-turned copies; other rotations are
// refused instead of scanning copies that were never filled.
TEST(FaceDetectionApi, StillImageRotationsMustBeQuarterTurns)
{
    Engine e;
    tez_test::OwnedImage img(96, 64, tez_image_format_gray);
    fd_test::fill_pattern(img.get());
    tez_face_detection_result r[4];
    // The extremes are not quarter turns either: INT_MAX leaves 127 when divided by 360, and
    // INT_MIN leaves -128.
    for (int rotation : {1, 30, 45, -45, 135, 100, INT_MIN, INT_MAX}) {
        img.image.rotation = rotation;
        EXPECT_EQ(tez_face_detection_run_in_image(e.h, img.get(), r, 4), tez_err_not_supported) << rotation;
    }
    // Any quarter turn, whatever its range (the last two would overflow the
    // copies' angle sums if used unreduced).
    for (int rotation : {0, 90, -90, 180, -180, 270, 450, -720, 2147483610, -2147483610}) {
        // Only the rotation field changes, not the pixels, so this tests acceptance and not which
        // faces are found. 2147483610 leaves 90 when divided by 360, yet adding another 90 to it
        // unreduced would pass INT_MAX.
        img.image.rotation = rotation;
        EXPECT_GE(tez_face_detection_run_in_image(e.h, img.get(), r, 4), 0) << rotation;
    }
    // Preview frames take any rotation: the tracker samples in 5-degree steps.
    for (int rotation : {0, 30, -45, INT_MAX, INT_MIN}) {
        img.image.rotation = rotation;
        EXPECT_GE(tez_face_detection_run_in_preview(e.h, img.get(), r, 4), 0) << rotation;
    }
}

// A rebuild that fails in set_parameters leaves the detector without a core:
// every later call fails cleanly and destroy still frees everything.
TEST(FaceDetectionApi, FailedRebuildLeavesAHandleThatFailsCleanly)
{
    Engine e;
    tez_test::OwnedImage img(64, 48, tez_image_format_gray);
    fd_test::fill_pattern(img.get());
    tez_face_detection_result r[4];
    // Gives the engine a preview size of 64 x 48 while it still works, so that the later calls can
    // try both an unchanged and a changed frame size.
    ASSERT_EQ(tez_face_detection_run_in_preview(e.h, img.get(), r, 4), 0);
    // The cores are built from the detector's copy of the config; a version
    // they refuse makes the next rebuild fail.
    e.internal()->fd->config.version.patch = 9;
    // Starts from the current values so that rip_range is the only change, and 45 differs from the
    // stored 135, which calls for a new core.
    tez_face_detection_parameters p = e.params();
    p.rip_range = 45;
    tez_test::LogCapture log;
    // The caller sees tez_err_nomem although the cause is a refused version: a rebuild that yields
    // no core is reported this way.
    EXPECT_EQ(tez_face_detection_set_parameters(e.h, &p), tez_err_nomem);
    EXPECT_TRUE(log.has_error("from recreate_face_detector_core_module(self) @ face_detector_set_parameters()"));
    EXPECT_EQ(e.params().rip_range, 135);  // not stored
    EXPECT_EQ(tez_face_detection_run_in_image(e.h, img.get(), r, 4), tez_err_invalid_status);
    EXPECT_EQ(tez_face_detection_run_in_preview(e.h, img.get(), r, 4), tez_err_invalid_status);
    // Stride and size stay as they were and still cover the narrower frame, so the record is valid
    // and the refusal comes from the status.
    img.image.width = 32;  // a size change takes the other road
    EXPECT_EQ(tez_face_detection_run_in_preview(e.h, img.get(), r, 4), tez_err_invalid_status);
    // Neither a reset nor another set of parameters repairs the handle; what remains for the
    // caller is to destroy it.
    EXPECT_EQ(tez_face_detection_reset(e.h), tez_err_invalid_status);
    p.rip_range = 15;
    EXPECT_EQ(tez_face_detection_set_parameters(e.h, &p), tez_err_invalid_status);
}

}  // namespace
