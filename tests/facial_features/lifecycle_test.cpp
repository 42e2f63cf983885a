// Life cycle, arguments and status of the eye and mouth detection engines.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "facial_features/ffd_engine.h"
#include "ffd_test_support.h"

namespace {

using tez_test::LogCapture;
using tez_test::OwnedImage;

// File-wide count of the messages that reached foreign_error. It keeps its value from one case to
// the next, so a test sets it to zero right before the call whose logging it wants to measure.
int32_t g_foreign_error_lines = 0;
// Plays a config's own log_error callback. It drops the text and only counts, which is enough to
// tell whether creation installed it.
int32_t foreign_error(const char*, va_list)
{
    ++g_foreign_error_lines;
    return 0;
}

TEST(FaceFeatureEngines, DefaultConfigsNameEachEngine)
{
    tez_config eye{}, mouth{};
    ASSERT_EQ(tez_eye_detection_get_default_config(&eye), tez_success);
    ASSERT_EQ(tez_mouth_detection_get_default_config(&mouth), tez_success);
    EXPECT_STREQ(eye.version.description, "TEZ 1.0.1-314 - Eye Detection 1.6.1-OPT1.0");
    EXPECT_STREQ(mouth.version.description, "TEZ 1.0.1-314 - Mouth Detection 1.0.0-OPT1.0");
    for (const tez_config* c : {&eye, &mouth}) {
        EXPECT_EQ(c->version.major, 1);
        EXPECT_EQ(c->version.minor, 0);
        EXPECT_EQ(c->version.patch, 1);
        // The OR is zero only if all four flags are zero, so one check covers them. The refusal
        // cases further down rely on this: setting a single request flag leaves its support flag
        // at 0.
        EXPECT_EQ(c->gpu_supported | c->target2_supported | c->gpu_requested | c->target2_requested, 0u);
        EXPECT_EQ(c->log_debug, nullptr);
        EXPECT_EQ(c->log_error, nullptr);
    }
    // A null config is refused by return code alone. Creation with a null output pointer, by
    // contrast, also logs a line.
    LogCapture log;
    EXPECT_EQ(tez_eye_detection_get_default_config(nullptr), tez_err_invalid_argument);
    EXPECT_EQ(tez_mouth_detection_get_default_config(nullptr), tez_err_invalid_argument);
    EXPECT_TRUE(log.errors().empty());
}

TEST(FaceFeatureEngines, CreatePublishesVersionAndConstants)
{
    tez_config config;
    tez_eye_detection_get_default_config(&config);
    tez_eye_detection* eye = nullptr;
    ASSERT_EQ(tez_eye_detection_create(&config, &eye), tez_success);
    ASSERT_NE(eye, nullptr);
    EXPECT_EQ(eye->version.patch, 1);
    EXPECT_STREQ(eye->version.description, config.version.description);
    EXPECT_FLOAT_EQ(eye->face_width_ratio, 3.5f);
    EXPECT_FLOAT_EQ(eye->rip_tolerance, 27.5f);
    EXPECT_EQ(tez_eye_detection_reset(eye), tez_success);
    tez_eye_detection_destroy(eye);

    tez_mouth_detection* mouth = nullptr;
    // A null config is accepted here, and the description must match the one the default config
    // carries.
    ASSERT_EQ(tez_mouth_detection_create(nullptr, &mouth), tez_success);
    EXPECT_STREQ(mouth->version.description, "TEZ 1.0.1-314 - Mouth Detection 1.0.0-OPT1.0");
    EXPECT_FLOAT_EQ(mouth->face_width_ratio, 3.5f);
    EXPECT_EQ(tez_mouth_detection_reset(mouth), tez_success);
    tez_mouth_detection_destroy(mouth);
    // Destroying null must be harmless: EyeHandle and MouthHandle call destroy without a check,
    // even when creation left their pointer null.
    tez_eye_detection_destroy(nullptr);
    tez_mouth_detection_destroy(nullptr);
}

// Every refused config: the code, a null handle, the failure chain through
// the detector's creation, and no callback of the config installed.
TEST(FaceFeatureEngines, CreateRefusesUnsupportedConfigs)
{
    struct Case {
        const char* what;
        void (*edit)(tez_config*);
    };
    // Each edit changes one field of a fresh default config, so a refusal can only come from that
    // field. The default is version 1.0.1: patch 0 makes it 1.0.0, and major 2 makes it 2.0.1.
    const Case cases[] = {
        {"version 1.0.0", [](tez_config* c) { c->version.patch = 0; }},
        {"version 2.0.1", [](tez_config* c) { c->version.major = 2; }},
        {"gpu requested", [](tez_config* c) { c->gpu_requested = 1; }},
        {"target2 requested", [](tez_config* c) { c->target2_requested = 1; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        tez_config config;
        tez_eye_detection_get_default_config(&config);
        k.edit(&config);
        config.log_error = foreign_error;
        LogCapture log;
        // Starts as a non-null pointer so that the null check afterwards proves the failed create
        // wrote the output. The value is only a marker and is not dereferenced here.
        tez_eye_detection* eye = reinterpret_cast<tez_eye_detection*>(&config);
        EXPECT_EQ(tez_eye_detection_create(&config, &eye), tez_err_not_supported);
        EXPECT_EQ(eye, nullptr);
        tez_mouth_detection* mouth = reinterpret_cast<tez_mouth_detection*>(&config);
        EXPECT_EQ(tez_mouth_detection_create(&config, &mouth), tez_err_not_supported);
        EXPECT_EQ(mouth, nullptr);
        ASSERT_EQ(log.errors().size(), 4u);
        EXPECT_NE(log.errors()[0].find("TEZ_EXCEPTION(tez_err_not_supported)  @ create_face_feature_detector()"),
                  std::string::npos);
        EXPECT_NE(log.errors()[1].find("from create_face_feature_detector(self_config, &self->ffd) @ "
                                       "tez_eye_detection_create()"),
                  std::string::npos);
        EXPECT_NE(log.errors()[3].find("@ tez_mouth_detection_create()"), std::string::npos);
        // Logs once more after both refusals. Had either create installed the refused config's
        // callback, this message would raise the count to 1.
        g_foreign_error_lines = 0;
        tez_log_error("after %d", 1);
        EXPECT_EQ(g_foreign_error_lines, 0);
    }
    // Granted requests are fine.
    tez_config config;
    tez_eye_detection_get_default_config(&config);
    // The same gpu_requested = 1 was refused above with gpu_supported at 0, so the pair decides,
    // not the request alone.
    config.gpu_supported = 1;
    config.gpu_requested = 1;
    tez_eye_detection* eye = nullptr;
    EXPECT_EQ(tez_eye_detection_create(&config, &eye), tez_success);
    tez_eye_detection_destroy(eye);
    LogCapture log;
    EXPECT_EQ(tez_eye_detection_create(&config, nullptr), tez_err_invalid_argument);
    EXPECT_EQ(tez_mouth_detection_create(&config, nullptr), tez_err_invalid_argument);
    EXPECT_EQ(log.errors().size(), 2u);
}

TEST(FaceFeatureEngines, SuccessfulCreateInstallsTheConfigsCallbacks)
{
    LogCapture log;  // puts the callbacks back afterwards
    tez_config config;
    tez_mouth_detection_get_default_config(&config);
    config.log_error = foreign_error;
    tez_mouth_detection* mouth = nullptr;
    ASSERT_EQ(tez_mouth_detection_create(&config, &mouth), tez_success);
    // Cleared after creation so that only the reset's message is counted. The reset gets a null
    // handle and still reaches foreign_error, which shows that the callback is not tied to one
    // handle.
    g_foreign_error_lines = 0;
    EXPECT_EQ(tez_mouth_detection_reset(nullptr), tez_err_invalid_argument);
    EXPECT_EQ(g_foreign_error_lines, 1);
    tez_mouth_detection_destroy(mouth);
}

TEST(FaceFeatureEngines, RunAndResetRejectBadArgumentsAndMissingDetector)
{
    ffd_test::EyeHandle eye;
    ffd_test::MouthHandle mouth;
    ASSERT_NE(eye.h, nullptr);
    ASSERT_NE(mouth.h, nullptr);
    OwnedImage img(64, 64, tez_image_format_gray);
    const tez_rect face = {16, 16, 48, 48};
    tez_eye_detection_result er{};
    tez_mouth_detection_result mr{};
    // The three bad images are copies of the header with one field changed. Their data still
    // points at img's pixels, so img must outlive them.
    tez_image short_block = img.image;
    // One row short of the 64 the image claims: a stride of 64, for example, would give 4032 bytes
    // where 4096 are needed.
    short_block.size = static_cast<uint32_t>(short_block.stride * 63);
    tez_image no_width = img.image;
    no_width.width = 0;
    tez_image narrow_stride = img.image;
    narrow_stride.stride = 32;

    struct Case {
        const char* what;
        // Handle and result are flags, not pointers, because their types differ between the two
        // engines while one table serves both.
        bool null_handle;
        const tez_image* image;
        const tez_rect* face;
        bool null_result;
        tez_err expected;
    };
    const Case cases[] = {
        {"null handle", true, &img.image, &face, false, tez_err_invalid_argument},
        {"null image", false, nullptr, &face, false, tez_err_invalid_argument},
        {"null face", false, &img.image, nullptr, false, tez_err_invalid_argument},
        {"null result", false, &img.image, &face, true, tez_err_invalid_argument},
        {"block shorter than the geometry", false, &short_block, &face, false, tez_err_invalid_argument},
        {"no width", false, &no_width, &face, false, tez_err_invalid_argument},
        {"stride below the width", false, &narrow_stride, &face, false, tez_err_invalid_argument},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LogCapture log;
        // A marker value: a refused run must leave the caller's result as it was.
        er.confidence = 77;
        EXPECT_EQ(tez_eye_detection_run(k.null_handle ? nullptr : eye.h, k.image, k.face, 0,
                                        k.null_result ? nullptr : &er),
                  k.expected);
        EXPECT_EQ(er.confidence, 77);
        EXPECT_EQ(tez_mouth_detection_run(k.null_handle ? nullptr : mouth.h, k.image, k.face, 0,
                                          k.null_result ? nullptr : &mr),
                  k.expected);
        // One line per engine, the eye engine's first because it runs first.
        ASSERT_EQ(log.errors().size(), 2u);
        EXPECT_NE(log.errors()[0].find("@ tez_eye_detection_run()"), std::string::npos);
    }
    {
        LogCapture log;
        tez_image odd = img.image;
        // The geometry stays valid, so the run gets past its argument checks and fails while
        // sampling gray, with a different code and a chained message.
        odd.format = 9;
        EXPECT_EQ(tez_eye_detection_run(eye.h, &odd, &face, 0, &er), tez_err_not_supported);
        EXPECT_TRUE(log.has_error("from tez_image_sample_gray(&gray_image_buffer, image, 1) @ tez_eye_detection_run()"));
    }
    // A handle whose detector is gone reports its status on every operation.
    auto* eye_internal = reinterpret_cast<tez_eye_detection_internal_t*>(eye.h);
    auto* mouth_internal = reinterpret_cast<tez_mouth_detection_internal_t*>(mouth.h);
    // The detectors are kept aside and put back below, so that the handles' destructors find them
    // again. The checks in between are EXPECT, not ASSERT, because an early return would skip
    // putting them back.
    ffd_t* eye_ffd = eye_internal->ffd;
    ffd_t* mouth_ffd = mouth_internal->ffd;
    eye_internal->ffd = nullptr;
    mouth_internal->ffd = nullptr;
    {
        LogCapture log;
        // All arguments are valid here, so the missing detector is the only reason left to refuse.
        EXPECT_EQ(tez_eye_detection_run(eye.h, &img.image, &face, 0, &er), tez_err_invalid_status);
        EXPECT_EQ(tez_mouth_detection_run(mouth.h, &img.image, &face, 0, &mr), tez_err_invalid_status);
        EXPECT_EQ(tez_eye_detection_reset(eye.h), tez_err_invalid_status);
        EXPECT_EQ(tez_mouth_detection_reset(mouth.h), tez_err_invalid_status);
        EXPECT_TRUE(log.has_error("from check_core_status(self) @ tez_eye_detection_run()"));
        EXPECT_TRUE(log.has_error("from check_core_status(self) @ tez_mouth_detection_reset()"));
        EXPECT_TRUE(log.has_error("TEZ_EXCEPTION(tez_err_invalid_status)  @ check_core_status()"));
    }
    eye_internal->ffd = eye_ffd;
    mouth_internal->ffd = mouth_ffd;
    LogCapture log;
    // A null handle gives the argument error, not the status error, so it is told apart from a
    // handle without a detector.
    EXPECT_EQ(tez_eye_detection_reset(nullptr), tez_err_invalid_argument);
    EXPECT_EQ(tez_mouth_detection_reset(nullptr), tez_err_invalid_argument);
    EXPECT_TRUE(log.has_error("TEZ_EXCEPTION(tez_err_invalid_argument)  @ tez_eye_detection_reset()"));
}

}  // namespace
