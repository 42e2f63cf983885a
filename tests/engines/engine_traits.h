// One trait per engine for the life-cycle suite: the engine's functions, its
// built-in config and published record, the lines a refused config logs, its
// operations called with bad arguments, the ways its handle loses its engine
// part, and its parameters.
#ifndef TEZ_TESTS_ENGINES_ENGINE_TRAITS_H
#define TEZ_TESTS_ENGINES_ENGINE_TRAITS_H

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "face_detection/tez_face_detection_internal.h"
#include "face_recognition/tez_face_recognition_internal.h"
#include "facial_features/ffd_engine.h"
#include "facial_features/tez_blink_detection_internal.h"
#include "facial_features/tez_smile_detection_internal.h"
#include "image_montage/tez_image_montage_internal.h"
#include "object_tracking/tez_object_tracking_internal.h"
#include "skin_smoothing/skin_smoothing.h"
#include "test_util.h"
#include "tez.h"

namespace lifecycle {

using Call = std::function<int32_t()>;

// An operation called with a bad argument: the code, and the function that
// logs the one line of the failure ("" when the operation logs nothing).
struct ArgumentCase {
    // Passed to SCOPED_TRACE, so a failing check names the bad argument.
    std::string name;
    // Runs after the list is built, so whatever it captures must still be alive then. The traits
    // capture raw pointers into their own members, which is why the test keeps the engine object
    // for its whole body.
    Call call;
    // Compared with the raw int32_t result, because some operations return a count or an error
    // code through the same value.
    int32_t code;
    // The bare name without parentheses: the test builds "@ " + func and line_starts adds "():".
    // An empty name switches the expectation from exactly one line to none at all.
    std::string func;
};

// An operation on a handle without its engine part: the code, and a text
// that one of the lines it logs contains ("" for none).
struct StatusCase {
    std::string name;
    Call call;
    // Not the same for all calls on one broken handle: the part that notices the loss decides it,
    // as face recognition's get shows with tez_err_general.
    int32_t code;
    // Searched with Lines::has, so a fragment such as "from check_status(self)" is enough and
    // extra lines do no harm. Even when this is empty, the test still wants at least one logged
    // line.
    std::string line;
};

// A way for a handle to lose its engine part: `broken` turns a fresh handle
// (or makes a new one) into a broken one; `after` repairs it or frees what
// `broken` made; `cases` are the calls it must then refuse.
template <class Handle>
struct Breakage {
    std::string name;
    // Must not return null. The test compares the result with `fresh`: if they are the same handle
    // and there is an `after`, it also expects the handle to work again.
    std::function<Handle*(Handle* fresh)> broken;
    // May be empty, and the handle then goes to destroy still broken. When `broken` made a second
    // handle, this must free it, because the test itself destroys just the fresh one.
    std::function<void(Handle* broken)> after;
    // Called once `broken` has run, with the handle it returned, so the calls it builds can be
    // bound to that handle.
    std::function<std::vector<StatusCase>(Handle* broken)> cases;
};

// A parameter change from the current values: the code of the set call, the
// record that get then returns (`read_back` edits the set record into it,
// for values the engine rounds), and for a refusal the number of its error
// lines (-1: not counted) and a text that one of them contains.
template <class Params>
struct ParamCase {
    std::string name;
    // Works on a copy of the record just read from the engine, so fields it leaves alone keep what
    // the last accepted case stored, not the defaults.
    std::function<void(Params&)> edit;
    int32_t code;
    // Applied after a successful set to the record that was sent, before it is compared byte by
    // byte with what get returns. Empty means the values must come back unchanged.
    std::function<void(Params&)> read_back{};
    // Looked at just for refusals; an accepted change must log nothing whatever stands here.
    int lines = -1;
    std::string line{};
};

// A gray frame with a smooth pattern.
struct GrayFrame {
    // `image` holds a raw pointer into this buffer. A copied frame would get a buffer of its own
    // while its image still pointed at the original's, and resizing the vector would leave the
    // image stale.
    std::vector<uint8_t> pixels;
    tez_image image{};
    GrayFrame(int w, int h) : pixels(size_t(w) * h)
    {
        // A slope plus a checkerboard of 8 x 8 blocks, wrapped to a byte. In row 0, x = 7 gives
        // 49, while x = 8 starts an odd block and gives 56 + 40 = 96. Larger sums wrap at 256.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) pixels[size_t(y) * w + x] = uint8_t((x * 7 + y * 3 + ((x / 8 + y / 8) & 1) * 40));
        // One byte per pixel, so a row is w bytes; the RGBA frame below gives 4 * w in the same
        // place.
        image = {pixels.data(), uint32_t(pixels.size()), w, h, tez_image_format_gray, w, 0};
    }
};

// An NV12 frame of the same pattern and neutral chroma.
struct Nv12Frame {
    // One and a half bytes per pixel: 64 x 48 needs 3072 bytes of luma and 1536 of interleaved
    // chroma, 4608 in all. As in GrayFrame, the image points into this vector.
    std::vector<uint8_t> pixels;
    tez_image image{};
    Nv12Frame(int w, int h) : pixels(size_t(w) * h * 3 / 2, 128)
    {
        // Overwrites the first w * h bytes, the luma plane. The chroma after it keeps the 128 from
        // the constructor's fill, which is what makes it neutral.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) pixels[size_t(y) * w + x] = uint8_t(x * 5 + y * 3);
        // The size covers both planes, while the row length is that of the luma plane, w bytes.
        image = {pixels.data(), uint32_t(pixels.size()), w, h, tez_image_format_nv12, w, 0};
    }
};

// An RGBA32 frame of skin-like noise.
struct RgbaFrame {
    // Four bytes per pixel, alpha included; the fill below treats all four channels alike.
    std::vector<uint8_t> pixels;
    tez_image image{};
    RgbaFrame(int w, int h) : pixels(size_t(w) * h * 4)
    {
        // The multiplication comes first, then the shift, then the 150, and the cast keeps the low
        // byte. A byte depends on nothing but its index, so two frames of one size are identical
        // and runs are repeatable.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(150 + (i * 2654435761u >> 27));
        image = {pixels.data(), uint32_t(pixels.size()), w, h, tez_image_format_rgba32, 4 * w, 0};
    }
};

// The start of the innermost line of a failure, where no inner call is named. The two spaces
// before "@" are where the "from" part would stand, so they must both stay for the prefix match to
// succeed.
inline std::string not_supported_in(const char* func)
{
    return std::string("TEZ_EXCEPTION(tez_err_not_supported)  @ ") + func;
}

// The start of a line logged by a caller passing an inner failure on. `from` is the text of the
// failing call expression, for example "check_config(config)", and must match it character for
// character, argument names included.
inline std::string not_supported_from(const char* from, const char* func)
{
    return std::string("TEZ_EXCEPTION(tez_err_not_supported) from ") + from + " @ " + func;
}

// The functions every engine exports, under the names the suite calls, and
// the names of the functions its failure lines give.
#define LIFECYCLE_ENGINE_FUNCTIONS(prefix)                                                        \
    static constexpr const char* create_func = #prefix "_create";                                 \
    static constexpr const char* reset_func = #prefix "_reset";                                   \
    static tez_err get_default_config(tez_config* c) { return prefix##_get_default_config(c); }  \
    static tez_err create(const tez_config* c, handle** h) { return prefix##_create(c, h); }     \
    static void destroy(handle* h) { prefix##_destroy(h); }                                       \
    static tez_err reset(handle* h) { return prefix##_reset(h); }
// Needs `handle` and `params` declared earlier in the trait, since they stand in the signatures.
// The other way round, has_parameters looks for the `params` alias, so a trait that declares it
// must also have these functions and default_params().
#define LIFECYCLE_PARAMETER_FUNCTIONS(prefix)                                                     \
    static constexpr const char* get_func = #prefix "_get_parameters";                            \
    static constexpr const char* set_func = #prefix "_set_parameters";                            \
    static tez_err get(handle* h, params* p) { return prefix##_get_parameters(h, p); }           \
    static tez_err set(handle* h, const params* p) { return prefix##_set_parameters(h, p); }

// What most engines are: no GPU capability in their config, version 1.0.1
// required, the config's callbacks installed before the checks. A trait
// says where its engine differs.
struct EngineDefaults {
    // A trait overrides any of these three by declaring a static member of the same name, which
    // hides this one when the tests write TypeParam::gpu_supported. Nothing is virtual.
    static constexpr uint32_t gpu_supported = 0;
    // When false, the version cases of the refusal test expect create to succeed and the handle to
    // publish the odd version it was given.
    static constexpr bool version_checked = true;
    // When true, a refused create must have sent its error lines to the config's callback and must
    // leave all four callbacks installed; when false, neither may happen.
    static constexpr bool logs_before_checks = true;
};

// ---------------------------------------------------------------- face detection

struct FaceDetection : EngineDefaults {
    using handle = tez_face_detection;
    using internal = tez_face_detection_internal_t;
    using params = tez_face_detection_parameters;
    // Also the source of the test name: GetName takes what follows " - ", "Face Detection
    // 2.7.0-OPT1.1", cuts it at the last space and turns the rest into "Face_Detection". The
    // hyphen in the version does not count because it has no spaces round it.
    static constexpr const char* description = "TEZ 1.0.1-314 - Face Detection 2.7.0-OPT1.1";
    // Has to come after the `handle` alias, which the generated signatures use.
    LIFECYCLE_ENGINE_FUNCTIONS(tez_face_detection)
    LIFECYCLE_PARAMETER_FUNCTIONS(tez_face_detection)
    static std::vector<std::string> refusal_lines()
    {
        // In logging order, from the innermost function outwards. The test compares the number of
        // lines as well as their starts, so a line more or less in the chain fails it.
        return {not_supported_in("create_face_detector"),
                not_supported_from("create_face_detector(tez_fd_config, &self->fd)", create_func)};
    }
    // The published record and the internal one share one address, so the tests reach the private
    // fields by casting the public handle.
    static internal* internal_of(handle* h) { return reinterpret_cast<internal*>(h); }

    // Run on handles made from the built-in config and also on those whose gpu or target2 request
    // was granted, so the values must be the same for all of them.
    static void check_published(handle* h)
    {
        EXPECT_EQ(static_cast<void*>(h), static_cast<void*>(internal_of(h)));
        // The limits here are the ones that parameter_cases() probes from both sides: 32 faces are
        // accepted and 33 refused, a rip range of 180 is accepted and 181 refused, and a rop range
        // of 90 is accepted and 91 refused.
        EXPECT_EQ(h->max_supported_num_faces, 32u);
        EXPECT_EQ(h->min_supported_face_size, 32);
        EXPECT_EQ(h->max_supported_rip_range, 180);
        EXPECT_EQ(h->rip_range_resolution, 30);
        EXPECT_EQ(h->max_supported_rop_range, 90);
        EXPECT_EQ(h->rop_range_resolution, 90);
        // The detector's bit sets behind the defaults.
        const face_detector_param_t& p = internal_of(h)->fd->param;
        // 59 is 32 + 16 + 8 + 2 + 1, so bits 0, 1, 3, 4 and 5 are set.
        EXPECT_EQ(p.rip_flag, 59u);
        EXPECT_EQ(p.rop_flag, 5u);
        // 443 is 256 + 128 + 32 + 16 + 8 + 2 + 1: the five bits of the default 59 and in addition
        // bits 7 and 8. The rop sets are equal, 5 being bits 0 and 2.
        EXPECT_EQ(p.supported_rip_flag, 443u);
        EXPECT_EQ(p.supported_rop_flag, 5u);
        EXPECT_EQ(p.max_computable_pixels, 14000);
    }

    // The same frame serves the argument cases, the status cases and works(), so a refusal cannot
    // be blamed on a different picture.
    GrayFrame frame{64, 48};
    // Four entries, matching the capacity of 4 that the calls pass. Left uninitialised, since
    // nothing here reads them.
    tez_face_detection_result r[4];

    // The result is a face count or an error code. Zero counts as working, because the synthetic
    // pattern need not contain a face.
    bool works(handle* h) { return tez_face_detection_run_in_image(h, &frame.image, r, 4) >= 0; }

    // Each case spoils one argument and keeps the others valid, so the refusal can come from
    // nothing else. The lambdas capture the trait object through `r`, so it must outlive the
    // returned list.
    std::vector<ArgumentCase> argument_cases(handle* h)
    {
        tez_image* im = &frame.image;
        const char* in_image = "tez_face_detection_run_in_image";
        const char* in_preview = "tez_face_detection_run_in_preview";
        const int32_t bad = tez_err_invalid_argument;
        return {
            {"image null handle", [=] { return tez_face_detection_run_in_image(nullptr, im, r, 4); }, bad, in_image},
            {"image null image", [=] { return tez_face_detection_run_in_image(h, nullptr, r, 4); }, bad, in_image},
            {"image null results", [=] { return tez_face_detection_run_in_image(h, im, nullptr, 4); }, bad, in_image},
            {"image capacity 0", [=] { return tez_face_detection_run_in_image(h, im, r, 0); }, bad, in_image},
            {"image capacity -1", [=] { return tez_face_detection_run_in_image(h, im, r, -1); }, bad, in_image},
            {"preview null handle", [=] { return tez_face_detection_run_in_preview(nullptr, im, r, 4); }, bad,
             in_preview},
            {"preview null image", [=] { return tez_face_detection_run_in_preview(h, nullptr, r, 4); }, bad,
             in_preview},
            {"preview null results", [=] { return tez_face_detection_run_in_preview(h, im, nullptr, 4); }, bad,
             in_preview},
            {"preview capacity 0", [=] { return tez_face_detection_run_in_preview(h, im, r, 0); }, bad, in_preview},
        };
    }

    // Every operation but create and destroy checks the detector.
    std::vector<StatusCase> status_cases(handle* h)
    {
        // Copied by value into the lambdas; it points into this trait object, not at anything
        // local.
        tez_image* im = &frame.image;
        const int32_t st = tez_err_invalid_status;
        // The arguments are all valid, the set record being the defaults, so the missing detector
        // is the one reason left to fail. The texts name the public function, which shows that the
        // check happens at that level.
        return {
            {"reset", [h] { return reset(h); }, st, "from check_status(self) @ tez_face_detection_reset()"},
            {"set", [h] { params p = {32, 0.076f, 135, 90, 30}; return set(h, &p); }, st,
             "from check_status(self) @ tez_face_detection_set_parameters()"},
            {"get", [h] { params p{}; return get(h, &p); }, st,
             "from check_status(self) @ tez_face_detection_get_parameters()"},
            {"image", [=] { return tez_face_detection_run_in_image(h, im, r, 4); }, st,
             "from check_status(self) @ tez_face_detection_run_in_image()"},
            {"preview", [=] { return tez_face_detection_run_in_preview(h, im, r, 4); }, st,
             "from check_status(self) @ tez_face_detection_run_in_preview()"},
        };
    }

    std::vector<Breakage<handle>> breakages()
    {
        // The lambdas get the address of the member instead of its value, because the pointer to
        // keep is not known until `broken` runs.
        face_detector_t** kept = &kept_detector;
        return {
            {"detector removed",
             [kept](handle* h) {
                 *kept = internal_of(h)->fd;
                 // The detector is parked, not freed. `after` puts it back, so that works() can
                 // succeed and destroy finds it again.
                 internal_of(h)->fd = nullptr;
                 return h;
             },
             [kept](handle* h) { internal_of(h)->fd = *kept; },
             [this](handle* h) { return status_cases(h); }},
            // A rebuild that fails in set_parameters leaves the detector
            // without a core: every later call fails cleanly and destroy
            // still frees everything.
            {"failed rebuild",
             [this](handle* h) {
                 // Shows that the handle is healthy before it is broken. Zero is the exact
                 // expectation here: the pattern has no face to report.
                 EXPECT_EQ(tez_face_detection_run_in_preview(h, &frame.image, r, 4), 0);
                 // The cores are built from the detector's copy of the config;
                 // a version they refuse makes the next rebuild fail.
                 internal_of(h)->fd->config.version.patch = 9;
                 // Starts from the current values, so the rip range is the one field that changes,
                 // from 135 to 45, and the set is otherwise valid.
                 params p{};
                 EXPECT_EQ(get(h, &p), tez_success);
                 p.rip_range = 45;
                 // Opened just before the failing set, and gone when this lambda returns, before
                 // the test starts to collect the lines of the status cases.
                 tez_test::LogCapture log;
                 // The refused core surfaces as tez_err_nomem, not as the tez_err_not_supported
                 // that create returns for a bad version.
                 EXPECT_EQ(set(h, &p), tez_err_nomem);
                 EXPECT_TRUE(
                     log.has_error("from recreate_face_detector_core_module(self) @ face_detector_set_parameters()"));
                 // 135 is the default that create stored; the 45 of the failed call must not show
                 // up in the public layer.
                 EXPECT_EQ(internal_of(h)->params.rip_range, 135);  // not stored
                 // The same handle as `fresh`, but with no `after`: the test skips works() and
                 // hands it to destroy as it is.
                 return h;
             },
             nullptr,
             // The detector's own status check fails each of them.
             [this](handle* h) {
                 // The frame that ran without trouble before the rebuild, so the picture is not
                 // what fails.
                 tez_image* im = &frame.image;
                 const int32_t st = tez_err_invalid_status;
                 // Here the detector object still exists, so the outer check passes and the
                 // failure comes from one level further in. The text stops at the common prefix
                 // face_detector_ so that it fits reset, set and both run calls.
                 const char* from = "from check_status(self) @ face_detector_";
                 return std::vector<StatusCase>{
                     {"reset", [h] { return reset(h); }, st, from},
                     {"set", [h] { params p = {32, 0.076f, 15, 90, 30}; return set(h, &p); }, st, from},
                     {"image", [=] { return tez_face_detection_run_in_image(h, im, r, 4); }, st, from},
                     {"preview", [=] { return tez_face_detection_run_in_preview(h, im, r, 4); }, st, from},
                     {"preview of another size (the size-change road)",
                      [this, h] {
                          // A copy of the image record, not of the pixels. Changing the width in
                          // frame.image itself would spoil it for the calls that come later.
                          tez_image narrow = frame.image;
                          // Half of the real 64, so the narrower image still lies within the
                          // buffer.
                          narrow.width = 32;
                          return tez_face_detection_run_in_preview(h, &narrow, r, 4);
                      },
                      st, from},
                 };
             }},
        };
    }
    // Holds the detector between `broken` and `after` of the first breakage; it is not an owner
    // and is never freed from here.
    face_detector_t* kept_detector = nullptr;

    // Compared with memcmp against what get returns after create, so it must agree in each field.
    static params default_params() { return {32, 0.076f, 135, 90, 30}; }
    // The cases run in this order on one handle, and accepted values carry over to the next case.
    // The first accepted one is also what ParametersSurviveReset sets, so it must differ from the
    // defaults, as {5, 0.25f, 45, 45, 10} does.
    static std::vector<ParamCase<params>> parameter_cases()
    {
        const int32_t bad = tez_err_invalid_argument;
        // NaN is listed apart from infinity because it compares false with both limits: a check
        // written as "below 0 or above 1" would let it through. The lower edges pair a rollover of
        // 0xFFFFFFFF with success, so that field has a minimum of 1 and no smaller maximum.
        return {
            {"max_num_faces 0", [](params& p) { p.max_num_faces = 0; }, bad},
            {"max_num_faces 33", [](params& p) { p.max_num_faces = 33; }, bad},
            {"ratio -0.01", [](params& p) { p.min_face_ratio = -0.01f; }, bad},
            {"ratio 1.01", [](params& p) { p.min_face_ratio = 1.01f; }, bad},
            {"ratio NaN", [](params& p) { p.min_face_ratio = std::nanf(""); }, bad},
            {"ratio inf", [](params& p) { p.min_face_ratio = std::numeric_limits<float>::infinity(); }, bad},
            {"rip_range 181", [](params& p) { p.rip_range = 181; }, bad},
            {"rip_range 65535", [](params& p) { p.rip_range = 65535; }, bad},
            {"rop_range 91", [](params& p) { p.rop_range = 91; }, bad},
            {"rollover 0", [](params& p) { p.num_rollover_frames = 0; }, bad},
            {"a round trip", [](params& p) { p = {5, 0.25f, 45, 45, 10}; }, tez_success},
            // The edges themselves are accepted.
            {"the upper edges", [](params& p) { p = {32, 1.0f, 180, 90, 1}; }, tez_success},
            {"the lower edges", [](params& p) { p = {1, 0.0f, 0, 0, 0xFFFFFFFFu}; }, tez_success},
        };
    }
};

// ---------------------------------------------------------------- eye and mouth detection

template <class Handle, class Result, class Internal>
struct FaceFeatureEngine : EngineDefaults {
    using handle = Handle;
    using internal = Internal;
    // These engines install the config's callbacks only once create has succeeded, so a refused
    // config leaves the process-wide ones alone.
    static constexpr bool logs_before_checks = false;

    GrayFrame frame{64, 64};
    // Lies inside the 64 x 64 frame, so a run refused in the argument cases is refused for its
    // null pointer and not for the face.
    const tez_rect face{16, 16, 48, 48};
    // The target of the run calls. Eye detection also uses it as a witness that a refused run
    // writes nothing.
    Result result{};
    // The detector taken out by the breakage until `after` returns it.
    ffd_t* kept = nullptr;

    // Shared because both engines publish the same two values. EXPECT_FLOAT_EQ allows a few units
    // in the last place, though 3.5 and 27.5 are exact in a float.
    static void check_published(Handle* h)
    {
        EXPECT_FLOAT_EQ(h->face_width_ratio, 3.5f);
        EXPECT_FLOAT_EQ(h->rip_tolerance, 27.5f);
    }
};

// The base is a concrete instantiation, so the aliases `handle` and `internal` are found by plain
// name, and the function macro can use them without declaring them again.
struct EyeDetection
    : FaceFeatureEngine<tez_eye_detection, tez_eye_detection_result, tez_eye_detection_internal_t> {
    // GetName makes "Eye_Detection" of this, which keeps the suite's test name apart from the
    // mouth's.
    static constexpr const char* description = "TEZ 1.0.1-314 - Eye Detection 1.6.1-OPT1.0";
    LIFECYCLE_ENGINE_FUNCTIONS(tez_eye_detection)
    static std::vector<std::string> refusal_lines()
    {
        // Both feature engines create the same kind of detector, so the inner text equals that of
        // MouthDetection; the outer function is what tells them apart.
        return {not_supported_in("create_face_feature_detector"),
                not_supported_from("create_face_feature_detector(self_config, &self->ffd)", create_func)};
    }
    // Fixes the fourth argument at 0, so that the cases vary just the handle and the three
    // pointers.
    tez_err run(handle* h, const tez_image* im, const tez_rect* f, tez_eye_detection_result* res)
    {
        return tez_eye_detection_run(h, im, f, 0, res);
    }
    // Reset is a sufficient probe because it checks the detector first: the breakage below expects
    // it to fail while the detector is gone.
    bool works(handle* h) { return reset(h) == tez_success; }

    std::vector<ArgumentCase> argument_cases(handle* h)
    {
        const char* in_run = "tez_eye_detection_run";
        const int32_t bad = tez_err_invalid_argument;
        // A refused run leaves the result as it was.
        auto untouched = [this](tez_err code) {
            // The run is the argument of this lambda, so it has finished by the time the
            // confidence is compared. A refused run that cleared or filled the result would show
            // here.
            EXPECT_EQ(result.confidence, 77);
            return code;
        };
        // Set while the list is being built, ahead of the calls. 77 is just a mark that no refused
        // run may overwrite.
        result.confidence = 77;
        return {
            {"run null handle", [=] { return untouched(run(nullptr, &frame.image, &face, &result)); }, bad, in_run},
            {"run null image", [=] { return untouched(run(h, nullptr, &face, &result)); }, bad, in_run},
            {"run null face", [=] { return untouched(run(h, &frame.image, nullptr, &result)); }, bad, in_run},
            {"run null result", [=] { return untouched(run(h, &frame.image, &face, nullptr)); }, bad, in_run},
        };
    }

    std::vector<Breakage<handle>> breakages()
    {
        // One breakage with a repair: the pointer is parked in `kept`, so the fresh handle must
        // work again afterwards.
        return {{"detector removed",
                 [this](handle* h) {
                     // Read before the field is cleared; in the other order the detector would be
                     // lost and could be neither restored nor freed.
                     kept = reinterpret_cast<internal*>(h)->ffd;
                     reinterpret_cast<internal*>(h)->ffd = nullptr;
                     return h;
                 },
                 [this](handle* h) { reinterpret_cast<internal*>(h)->ffd = kept; },
                 [this](handle* h) {
                     // Copied into both cases below, which then use it after this lambda has
                     // returned.
                     const int32_t st = tez_err_invalid_status;
                     // The two texts differ in kind: run is recognised by the line its own
                     // function logs, reset by the line of check_core_status() itself, with two
                     // spaces because that line names no inner call.
                     return std::vector<StatusCase>{
                         {"run", [=] { return run(h, &frame.image, &face, &result); }, st,
                          "from check_core_status(self) @ tez_eye_detection_run()"},
                         {"reset", [h] { return reset(h); }, st,
                          "TEZ_EXCEPTION(tez_err_invalid_status)  @ check_core_status()"},
                     };
                 }}};
    }
};

// Parallel to EyeDetection, with its own result type and exported functions. It differs in the
// argument cases, which do not watch the result, and in the line expected from a broken reset.
struct MouthDetection
    : FaceFeatureEngine<tez_mouth_detection, tez_mouth_detection_result, tez_mouth_detection_internal_t> {
    static constexpr const char* description = "TEZ 1.0.1-314 - Mouth Detection 1.0.0-OPT1.0";
    LIFECYCLE_ENGINE_FUNCTIONS(tez_mouth_detection)
    static std::vector<std::string> refusal_lines()
    {
        return {not_supported_in("create_face_feature_detector"),
                not_supported_from("create_face_feature_detector(self_config, &self->ffd)", create_func)};
    }
    // As for the eyes, the fourth argument stays 0; `f` and `res` are parameters so that a case
    // can pass null for them.
    tez_err run(handle* h, const tez_image* im, const tez_rect* f, tez_mouth_detection_result* res)
    {
        return tez_mouth_detection_run(h, im, f, 0, res);
    }
    // Succeeds just while the detector is in place, which makes it a check of the repair as well.
    bool works(handle* h) { return reset(h) == tez_success; }

    std::vector<ArgumentCase> argument_cases(handle* h)
    {
        const char* in_run = "tez_mouth_detection_run";
        const int32_t bad = tez_err_invalid_argument;
        // The handle comes first and is null in the first case alone; the other three go to a
        // valid handle, which the test then expects to work still.
        return {
            {"run null handle", [=] { return run(nullptr, &frame.image, &face, &result); }, bad, in_run},
            {"run null image", [=] { return run(h, nullptr, &face, &result); }, bad, in_run},
            {"run null face", [=] { return run(h, &frame.image, nullptr, &result); }, bad, in_run},
            {"run null result", [=] { return run(h, &frame.image, &face, nullptr); }, bad, in_run},
        };
    }

    std::vector<Breakage<handle>> breakages()
    {
        // The repaired handle goes back to the test, which calls works() on it and destroys it
        // with its detector in place.
        return {{"detector removed",
                 [this](handle* h) {
                     kept = reinterpret_cast<internal*>(h)->ffd;
                     // Clears the field without freeing the detector, whose ownership returns to
                     // the handle in `after`.
                     reinterpret_cast<internal*>(h)->ffd = nullptr;
                     return h;
                 },
                 [this](handle* h) { reinterpret_cast<internal*>(h)->ffd = kept; },
                 [this](handle* h) {
                     const int32_t st = tez_err_invalid_status;
                     // Unlike in EyeDetection, both texts name the public function that passes the
                     // failure on, reset included.
                     return std::vector<StatusCase>{
                         {"run", [=] { return run(h, &frame.image, &face, &result); }, st,
                          "from check_core_status(self) @ tez_mouth_detection_run()"},
                         {"reset", [h] { return reset(h); }, st,
                          "from check_core_status(self) @ tez_mouth_detection_reset()"},
                     };
                 }}};
    }
};

// ---------------------------------------------------------------- blink and smile detection

// What the two engines share: the threshold, the core, two eye points.
template <class Derived, class Handle, class Params, class Internal>
struct ThresholdEngine : EngineDefaults {
    using handle = Handle;
    using params = Params;
    using internal = Internal;
    // With this false, the failing create of the callback test must leave the test's own collector
    // in charge of the error lines.
    static constexpr bool logs_before_checks = false;

    // Passed by the argument cases of both derived engines. Those cases use a null handle, so the
    // picture stays a plain valid argument.
    GrayFrame frame{64, 64};
    // Two points on one row, 24 pixels apart and inside the 64 x 64 frame.
    const tez_point left{20, 30}, right{44, 30};

    // Derived is still incomplete while this base is instantiated. Its constants and functions may
    // therefore be used inside member function bodies, as here, but not in the declarations.
    static void check_published(Handle* h)
    {
        EXPECT_EQ(h->default_threshold, Derived::kDefaultThreshold);
        EXPECT_EQ(h->rip_tolerance, 45);
    }
    // Reading the parameters is enough of a probe, since get checks the core's status before it
    // answers.
    bool works(Handle* h)
    {
        Params p{};
        return Derived::get(h, &p) == tez_success;
    }

    // Without its core the handle reports its status, and a threshold below 1
    // is an argument error where the engine checks it first (smile).
    std::vector<Breakage<Handle>> breakages()
    {
        // There is no repair, because drop_core really frees the core. The test therefore skips
        // works() and passes destroy a handle whose core is null.
        return {{"core removed",
                 [](Handle* h) {
                     Derived::drop_core(reinterpret_cast<Internal*>(h));
                     return h;
                 },
                 nullptr,
                 [](Handle* h) {
                     const int32_t st = tez_err_invalid_status;
                     // A threshold of 0 on a handle without a core breaks two rules at once, and
                     // the code tells which is checked first: smile answers with the argument
                     // error, blink with the status.
                     const int32_t zero_code =
                         Derived::threshold_checked_first ? tez_err_invalid_argument : tez_err_invalid_status;
                     // A threshold of 60 is valid for both engines, so the missing core alone
                     // explains those failures. The last case has no text, because its line
                     // depends on which check came first; the test still wants one to be logged.
                     return std::vector<StatusCase>{
                         {"reset", [h] { return Derived::reset(h); }, st, "from check_core_status(self)"},
                         {"get", [h] { Params p{60}; return Derived::get(h, &p); }, st, "from check_core_status(self)"},
                         {"set", [h] { Params p{60}; return Derived::set(h, &p); }, st, "from check_core_status(self)"},
                         {"set threshold 0", [h] { Params p{0}; return Derived::set(h, &p); }, zero_code, ""},
                     };
                 }}};
    }

    // One value, taken from the same constant that check_published() compares with the handle, so
    // the published default and the one in effect are held together.
    static Params default_params() { return {Derived::kDefaultThreshold}; }
    static std::vector<ParamCase<Params>> parameter_cases()
    {
        // The code for the thresholds below 1, captured by no lambda: it is stored in the case
        // itself.
        const int32_t bad = tez_err_invalid_argument;
        std::vector<ParamCase<Params>> cases;
        // From the edge, 0, down to the smallest int32_t. The nullptr is the empty read_back,
        // written out so that the 1 lands in `lines`: such a refusal logs exactly one line.
        for (int32_t v : {0, -1, INT32_MIN})
            cases.push_back({"threshold " + std::to_string(v), [v](Params& p) { p.threshold = v; }, bad, nullptr, 1});
        // 1 is the smallest accepted value, and 1000 shows that 100 is not a ceiling. Since 1
        // comes first, it is the value that must survive a reset, and it differs from both
        // engines' defaults.
        for (int32_t v : {1, 100, 1000})
            cases.push_back({"threshold " + std::to_string(v), [v](Params& p) { p.threshold = v; }, tez_success});
        return cases;
    }
};

// Passes itself to the base, which calls back for the default threshold, the order of the checks,
// drop_core and the exported functions.
struct BlinkDetection : ThresholdEngine<BlinkDetection, tez_blink_detection, tez_blink_detection_parameters,
                                        tez_blink_detection_internal_t> {
    static constexpr const char* description = "TEZ 1.0.1-314 - Blink Detection 1.4.2-OPT1.0";
    // Used for the published record and for the parameters after create.
    static constexpr int32_t kDefaultThreshold = 50;
    // Set looks at the core before the threshold, so 0 on a handle without a core reports the
    // status.
    static constexpr bool threshold_checked_first = false;
    LIFECYCLE_ENGINE_FUNCTIONS(tez_blink_detection)
    LIFECYCLE_PARAMETER_FUNCTIONS(tez_blink_detection)
    static std::vector<std::string> refusal_lines()
    {
        // The creating function's line comes first, followed by the line of
        // tez_blink_detection_create that quotes the call.
        return {not_supported_in("create_blink_detector"),
                not_supported_from("create_blink_detector(self_config, &self->bd_core)", create_func)};
    }
    // Frees the core and then clears the field. Without the second step the handle would keep a
    // dangling pointer, which the status check would take for a core and destroy would meet again.
    static void drop_core(internal* self)
    {
        blink_detection_core_destroy(self->bd_core);
        self->bd_core = nullptr;
    }

    // Covers the null handle alone, so the valid handle is not needed to build the list.
    std::vector<ArgumentCase> argument_cases(handle* h)
    {
        (void)h;
        // The address of the member declared below, so the result stays valid for as long as the
        // trait object does.
        tez_blink_detection_result* res = &result;
        return {{"run null handle",
                 [=] { return tez_blink_detection_run(nullptr, &frame.image, &left, &right, res); },
                 tez_err_invalid_argument, "tez_blink_detection_run"}};
    }
    tez_blink_detection_result result{};
};

// Like BlinkDetection, but with two run functions, one for still images and one for the preview,
// and with the threshold checked before the core.
struct SmileDetection : ThresholdEngine<SmileDetection, tez_smile_detection, tez_smile_detection_parameters,
                                        tez_smile_detection_internal_t> {
    static constexpr const char* description = "TEZ 1.0.1-314 - Smile Detection 1.8.2-OPT2.0";
    // Differs from blink's 50, so the shared base cannot carry one number for both.
    static constexpr int32_t kDefaultThreshold = 48;
    // Turns the base's "set threshold 0" case on a handle without a core into an argument error.
    static constexpr bool threshold_checked_first = true;
    LIFECYCLE_ENGINE_FUNCTIONS(tez_smile_detection)
    LIFECYCLE_PARAMETER_FUNCTIONS(tez_smile_detection)
    static std::vector<std::string> refusal_lines()
    {
        // Same shape as for blink, with the core's own create function as the inner one.
        return {not_supported_in("create_smile_detection_core"),
                not_supported_from("create_smile_detection_core(self_config, &self->sd_core)", create_func)};
    }
    // The same pair of steps as in BlinkDetection: destroy the core, then clear the field so that
    // nothing uses it again.
    static void drop_core(internal* self)
    {
        smile_detection_core_destroy(self->sd_core);
        self->sd_core = nullptr;
    }

    std::vector<ArgumentCase> argument_cases(handle* h)
    {
        (void)h;
        tez_smile_detection_result* res = &result;
        // The preview call takes one argument more, passed as 1, and each of the two functions
        // must name itself in its line.
        return {{"still image null handle",
                 [=] { return tez_smile_detection_run_in_image(nullptr, &frame.image, &left, &right, res); },
                 tez_err_invalid_argument, "tez_smile_detection_run_in_image"},
                {"preview null handle",
                 [=] { return tez_smile_detection_run_in_preview(nullptr, &frame.image, &left, &right, 1, res); },
                 tez_err_invalid_argument, "tez_smile_detection_run_in_preview"}};
    }
    tez_smile_detection_result result{};
};

// ---------------------------------------------------------------- face recognition

struct FaceRecognition : EngineDefaults {
    using handle = tez_face_recognition;
    using internal = tez_face_recognition_internal;
    using params = tez_face_recognition_parameters;
    // Gives the test name "Face_Recognition".
    static constexpr const char* description = "TEZ 1.0.1-314 - Face Recognition 2.7.0-OPT1.0";
    LIFECYCLE_ENGINE_FUNCTIONS(tez_face_recognition)
    LIFECYCLE_PARAMETER_FUNCTIONS(tez_face_recognition)
    static std::vector<std::string> refusal_lines()
    {
        // Three lines, one more than for the detectors: check_config refuses,
        // create_face_recognizer passes it on with the call quoted, and the public create logs a
        // line without a "from" part.
        return {not_supported_in("check_config"), not_supported_from("check_config(config)", "create_face_recognizer"),
                not_supported_in(create_func)};
    }

    // The three database limits fit together: 30 persons with 10 faces each make the 300 faces.
    static void check_published(handle* h)
    {
        EXPECT_EQ(h->max_supported_num_faces_per_frame, 5u);
        EXPECT_EQ(h->max_faces_in_database, 300);
        EXPECT_EQ(h->max_persons_in_database, 30);
        EXPECT_EQ(h->max_faces_per_person, 10);
        // The same number as the size of `feature` below; a change to one needs the other, or the
        // buffer no longer fits the record the engine describes.
        EXPECT_EQ(h->facedata_size, 67392u);
        // A handle fresh from create starts with an empty database, and the count of 0 is a valid
        // answer, not an error.
        EXPECT_EQ(tez_face_recognition_get_num_faces_in_database(h), 0);
    }

    GrayFrame frame{200, 200};
    // On one row, 60 pixels apart, inside the 200 x 200 frame.
    const tez_point left{70, 90}, right{130, 90};
    // A single id, enough because the preview cases pass its address with a face count of 1.
    const int32_t id = 1;
    // One entry, to match the face count of 1 in the run calls.
    tez_face_recognition_result res[1] = {};
    // Owned here and lent to the result record and to the registration cases as a raw pointer; it
    // is never resized, so that pointer stays valid.
    std::vector<uint8_t> feature = std::vector<uint8_t>(67392);
    // Where the first breakage parks the recognizer.
    face_recognizer_t* kept_recognizer = nullptr;
    // Where the second breakage parks the database, which belongs to the recognizer and not to the
    // handle.
    face_feature_database_t* kept_database = nullptr;

    // Gives the result a feature buffer before any call can use it. A copied trait would still
    // point at the original's vector, so the object has to stay where it was made.
    FaceRecognition() { res[0].facedata.data = feature.data(); }
    // Counting goes through the status check, so it fails without a recognizer, and it leaves the
    // database as it is.
    bool works(handle* h) { return tez_face_recognition_get_num_faces_in_database(h) >= 0; }

    std::vector<ArgumentCase> argument_cases(handle* h)
    {
        const tez_image* im = &frame.image;
        // Pointers to the members, copied into the lambdas in place of the points themselves; null
        // takes the place of one at a time.
        const tez_point *l = &left, *r = &right;
        const int32_t* ids = &id;
        tez_face_recognition_result* out = res;
        const int32_t bad = tez_err_invalid_argument;
        const char* in_image = "tez_face_recognition_run_in_image";
        const char* in_preview = "tez_face_recognition_run_in_preview";
        const char* registering = "tez_face_recognition_register_facedata";
        // Besides null pointers, the list has negative counts, a record without data and the
        // database calls. The cases that end in "" expect the code with no log line at all.
        return {
            {"image null handle", [=] { return tez_face_recognition_run_in_image(nullptr, im, 1, l, r, out); }, bad,
             in_image},
            {"image null image", [=] { return tez_face_recognition_run_in_image(h, nullptr, 1, l, r, out); }, bad,
             in_image},
            {"image null left eyes", [=] { return tez_face_recognition_run_in_image(h, im, 1, nullptr, r, out); },
             bad, in_image},
            {"image null right eyes", [=] { return tez_face_recognition_run_in_image(h, im, 1, l, nullptr, out); },
             bad, in_image},
            {"image null results", [=] { return tez_face_recognition_run_in_image(h, im, 1, l, r, nullptr); }, bad,
             in_image},
            {"image -1 faces", [=] { return tez_face_recognition_run_in_image(h, im, -1, l, r, out); }, bad, in_image},
            {"preview null handle",
             [=] { return tez_face_recognition_run_in_preview(nullptr, im, 1, l, r, ids, out); }, bad, in_preview},
            {"preview null ids", [=] { return tez_face_recognition_run_in_preview(h, im, 1, l, r, nullptr, out); },
             bad, in_preview},
            {"register null handle",
             [this] {
                 // Built inside the call, so it lives exactly as long as the call. Its data is
                 // set, which leaves the null handle as the one thing wrong.
                 tez_face_recognition_facedata fd{};
                 fd.data = feature.data();
                 return tez_face_recognition_register_facedata(nullptr, &fd);
             },
             bad, registering},
            {"register null record", [h] { return tez_face_recognition_register_facedata(h, nullptr); }, bad,
             registering},
            {"register without data",
             [h] {
                 // Value-initialised and left that way: the record itself is there, but its data
                 // pointer is null.
                 tez_face_recognition_facedata fd{};
                 return tez_face_recognition_register_facedata(h, &fd);
             },
             bad, registering},
            {"unregister null", [] { return tez_face_recognition_unregister_facedata(nullptr, 1); }, bad,
             "tez_face_recognition_unregister_facedata"},
            {"unregister person null", [] { return tez_face_recognition_unregister_person(nullptr, 1); }, bad,
             "tez_face_recognition_unregister_person"},
            {"update person null", [] { return tez_face_recognition_update_person(nullptr, 1, 2); }, bad,
             "tez_face_recognition_update_person"},
            {"count null", [] { return tez_face_recognition_get_num_faces_in_database(nullptr); }, bad,
             "tez_face_recognition_get_num_faces_in_database"},
            // The result buffers log nothing.
            {"buffer null handle",
             [] {
                 // The address of this null pointer is a valid place for the buffer, so the null
                 // handle is what gets refused.
                 tez_face_recognition_result* b = nullptr;
                 return tez_face_recognition_create_result_buffer(nullptr, 1, &b);
             },
             bad, ""},
            {"buffer null out", [h] { return tez_face_recognition_create_result_buffer(h, 1, nullptr); }, bad, ""},
            {"buffer of -1",
             [h] {
                 // Nothing has to be freed afterwards, since the call is expected to be refused.
                 tez_face_recognition_result* b = nullptr;
                 return tez_face_recognition_create_result_buffer(h, -1, &b);
             },
             bad, ""},
        };
    }

    // Two depths of loss: first the handle loses its recognizer, then the recognizer loses its
    // database. Both are repaired, so works() must succeed after each.
    std::vector<Breakage<handle>> breakages()
    {
        const tez_image* im = &frame.image;
        const tez_point *l = &left, *r = &right;
        tez_face_recognition_result* out = res;
        return {
            {"recognizer removed",
             [this](handle* h) {
                 // Kept before the next statement clears the field, so that `after` can restore
                 // the same object.
                 kept_recognizer = reinterpret_cast<internal*>(h)->fr;
                 reinterpret_cast<internal*>(h)->fr = nullptr;
                 return h;
             },
             [this](handle* h) { reinterpret_cast<internal*>(h)->fr = kept_recognizer; },
             [=](handle* h) {
                 const int32_t st = tez_err_invalid_status;
                 // The argument name in this text, tez_fri, marks the check made by the public
                 // layer; the second breakage expects check_status(self) from further in.
                 const char* from = "from check_status(tez_fri)";
                 return std::vector<StatusCase>{
                     {"image", [=] { return tez_face_recognition_run_in_image(h, im, 1, l, r, out); }, st, from},
                     {"reset", [h] { return reset(h); }, st, from},
                     {"count", [h] { return tez_face_recognition_get_num_faces_in_database(h); }, st, from},
                 };
             }},
            {"database removed",
             [this](handle* h) {
                 // The recognizer stays in the handle, so the public check passes and the loss is
                 // noticed inside the recognizer.
                 face_recognizer_t* fr = reinterpret_cast<internal*>(h)->fr;
                 kept_database = fr->feature_database;
                 fr->feature_database = nullptr;
                 return h;
             },
             [this](handle* h) { reinterpret_cast<internal*>(h)->fr->feature_database = kept_database; },
             [=](handle* h) {
                 // The same damage gives two codes: run reports the status, while get trips over
                 // an assertion on the missing parameters and returns tez_err_general.
                 return std::vector<StatusCase>{
                     {"image", [=] { return tez_face_recognition_run_in_image(h, im, 1, l, r, out); },
                      tez_err_invalid_status, "from check_status(self)"},
                     {"get", [h] { params p{}; return get(h, &p); }, tez_err_general,
                      "TEZ_ASSERT(fr_params = face_recognizer_get_parameter(fr)) != NULL FAILED"},
                 };
             }},
        };
    }

    static params default_params() { return {5}; }
    static std::vector<ParamCase<params>> parameter_cases()
    {
        std::vector<ParamCase<params>> cases;
        // The values just outside the range on either side: the engine takes 1 to 5 faces a frame.
        for (uint32_t v : {0u, 6u})
            cases.push_back({std::to_string(v) + " faces a frame", [v](params& p) { p.max_num_faces_per_frame = v; },
                             tez_err_invalid_argument});
        // Ascending on purpose of the reset test, which takes the first accepted case: 1 differs
        // from the default of 5. The last step brings the default back.
        for (uint32_t v = 1; v <= 5; ++v)
            cases.push_back(
                {std::to_string(v) + " faces a frame", [v](params& p) { p.max_num_faces_per_frame = v; }, tez_success});
        return cases;
    }
};

// ---------------------------------------------------------------- panorama

struct Panorama : EngineDefaults {
    using handle = tez_panorama;
    using params = tez_panorama_parameters;
    static constexpr const char* description = "TEZ 1.0.1-314 - Panorama 1.2.0-OPT2.0";
    // Hides the 0 of EngineDefaults. With the capability already in the built-in config, the
    // refusal test has to clear it before a gpu request can be refused.
    static constexpr uint32_t gpu_supported = 1;
    LIFECYCLE_ENGINE_FUNCTIONS(tez_panorama)
    LIFECYCLE_PARAMETER_FUNCTIONS(tez_panorama)
    static std::vector<std::string> refusal_lines()
    {
        // The quoted call contains this engine's own variable names, tez_pano_config and
        // self->panorama, which the prefix match includes.
        return {not_supported_in("create_panorama_engine"),
                not_supported_from("create_panorama_engine(tez_pano_config, &self->panorama)", create_func)};
    }

    // The CPU class, and the GPU class on the CPU runtime beside the library.
    static void check_published(handle* h)
    {
        // The ratio limits of 50 and 90 are the ones the parameter cases step over with 49 and 91,
        // and 70 is also the ratio in default_params().
        EXPECT_EQ(h->max_supported_num_images, 10);
        EXPECT_EQ(h->min_overlapping_ratio, 50);
        EXPECT_EQ(h->max_overlapping_ratio, 90);
        EXPECT_EQ(h->default_overlapping_ratio, 70);
    }

    // NV12, where the detection engines use gray; 64 x 48 makes 4608 bytes.
    Nv12Frame frame{64, 48};
    tez_point offset{};
    int32_t direction = 0;
    // An empty record. It serves as a non-null result pointer in cases that are refused before a
    // panorama is made.
    tez_image out{};
    // Reset checks the engine object, so success means that the handle still has one.
    bool works(handle* h) { return reset(h) == tez_success; }

    std::vector<ArgumentCase> argument_cases(handle* h)
    {
        tez_image* im = &frame.image;
        tez_point* at = &offset;
        const int32_t bad = tez_err_invalid_argument;
        const char* detecting = "tez_panorama_detect_frame_to_stitch";
        const char* stitching = "tez_panorama_stitch_one_image";
        // The last argument of detect and of stitch is null in all of these cases, and again in
        // the status cases, where the status is what fails. Its being null is not what these cases
        // test.
        return {
            {"detect null handle", [=] { return tez_panorama_detect_frame_to_stitch(nullptr, im, at, nullptr); }, bad,
             detecting},
            {"detect null image", [=] { return tez_panorama_detect_frame_to_stitch(h, nullptr, at, nullptr); }, bad,
             detecting},
            {"detect null offset", [=] { return tez_panorama_detect_frame_to_stitch(h, im, nullptr, nullptr); }, bad,
             detecting},
            {"stitch null handle", [=] { return tez_panorama_stitch_one_image(nullptr, im, nullptr); }, bad,
             stitching},
            {"stitch null image", [=] { return tez_panorama_stitch_one_image(h, nullptr, nullptr); }, bad, stitching},
            {"run null handle", [this] { return tez_panorama_run(nullptr, &out); }, bad, "tez_panorama_run"},
            {"run null image", [h] { return tez_panorama_run(h, nullptr); }, bad, "tez_panorama_run"},
        };
    }

    // Any request word but 0 and 1: a handle without an engine object, whose
    // published limits stay 0 and which fails every call but destroy.
    std::vector<Breakage<handle>> breakages()
    {
        // The one breakage that makes a handle of its own. The fresh one is left untouched, and
        // since the two pointers differ the test does not call works() on it.
        return {{"no engine object (gpu_requested 2)",
                 [](handle*) {
                     tez_config c;
                     // Fills the whole record, so the request word set next is the one departure
                     // from the built-in config.
                     tez_panorama_get_default_config(&c);
                     c.gpu_requested = 2;
                     handle* h = nullptr;
                     // Create itself reports success, so a caller learns of the missing engine
                     // object from the later calls.
                     EXPECT_EQ(create(&c, &h), tez_success);
                     EXPECT_EQ(h->max_supported_num_images, 0);
                     // A second handle, which the test does not destroy; `after` does that, and so
                     // also shows that destroy copes with it.
                     return h;
                 },
                 [](handle* h) { destroy(h); },
                 [this](handle* h) {
                     tez_image* im = &frame.image;
                     tez_point* at = &offset;
                     const int32_t st = tez_err_invalid_status;
                     // Builds the start of the line with the "()" but without the colon and
                     // number. It returns a std::string, so the cases own their text.
                     auto from = [](const char* func) {
                         return std::string("TEZ_EXCEPTION(tez_err_invalid_status) from check_status(self) @ ") +
                                func + "()";
                     };
                     // The record {70, 0} given to set is the default one and would be accepted by
                     // a whole handle.
                     return std::vector<StatusCase>{
                         {"set", [h] { params p{70, 0}; return set(h, &p); }, st, from("tez_panorama_set_parameters")},
                         {"get", [h] { params p{}; return get(h, &p); }, st, from("tez_panorama_get_parameters")},
                         {"detect", [=] { return tez_panorama_detect_frame_to_stitch(h, im, at, nullptr); }, st,
                          from("tez_panorama_detect_frame_to_stitch")},
                         {"stitch", [=] { return tez_panorama_stitch_one_image(h, im, nullptr); }, st,
                          from("tez_panorama_stitch_one_image")},
                         {"reset", [h] { return reset(h); }, st, from("tez_panorama_reset")},
                         {"run", [this, h] { return tez_panorama_run(h, &out); }, st, from("tez_panorama_run")},
                     };
                 }}};
    }

    // The overlapping ratio first, then the direction, which the case "to the right" sets to 1.
    static params default_params() { return {70, 0}; }
    static std::vector<ParamCase<params>> parameter_cases()
    {
        // Compared as unsigned against 50 ... 90, so a negative ratio is out too.
        const int32_t no = tez_err_not_supported;
        // Shared by the three refusals. As a literal it outlives this function, and ParamCase
        // copies it into a string anyway.
        const char* range = "from check_parameters(self, tez_params) @ tez_panorama_set_parameters()";
        // As unsigned, -5 is 4294967291 and so lies above 90. The refusals spell out the empty
        // read_back and -1 to reach the text. Ratio 53 is the first accepted case, so the reset
        // test depends on its read_back too; the last case keeps the direction of the one before
        // it.
        return {
            {"ratio 49", [](params& p) { p.overlapping_ratio = 49; }, no, {}, -1, range},
            {"ratio 91", [](params& p) { p.overlapping_ratio = 91; }, no, {}, -1, range},
            {"ratio -5", [](params& p) { p.overlapping_ratio = -5; }, no, {}, -1, range},
            // 0.53 in single precision reads back as 52.
            {"ratio 53", [](params& p) { p.overlapping_ratio = 53; }, tez_success,
             [](params& p) { p.overlapping_ratio = 52; }},
            {"ratio 60 to the right", [](params& p) { p = {60, 1}; }, tez_success},
            {"ratio 60 again", [](params& p) { p.overlapping_ratio = 60; }, tez_success},
        };
    }
};

// ---------------------------------------------------------------- skin smoothing

struct SkinSmoothing : EngineDefaults {
    using handle = tez_skin_smoothing;
    using internal = tez_skin_smoothing_internal_t;
    using params = tez_skin_smoothing_parameters;
    static constexpr const char* description = "TEZ 1.0.1-314 - Skin Smoothing 1.0.0-OPT2.0";
    // As for panorama, the built-in config already offers the GPU, and a plain request for it is
    // accepted.
    static constexpr uint32_t gpu_supported = 1;
    LIFECYCLE_ENGINE_FUNCTIONS(tez_skin_smoothing)
    LIFECYCLE_PARAMETER_FUNCTIONS(tez_skin_smoothing)
    static std::vector<std::string> refusal_lines()
    {
        // Two lines, the inner one from create_skin_smoothing and the outer one quoting that call.
        return {not_supported_in("create_skin_smoothing"),
                not_supported_from("create_skin_smoothing(engine_config, &self->skin_smoothing)", create_func)};
    }
    // The upper end of the strength: the parameter cases accept 10 and refuse 11.
    static void check_published(handle* h) { EXPECT_EQ(h->max_strength, 10); }

    // Two frames with buffers of their own, so a run writes its result without touching its input.
    RgbaFrame in{64, 48}, out{64, 48};
    skin_smoothing_t* kept = nullptr;
    // A real run on valid frames. The 0 and the null after it are part of a valid call, which is
    // why no argument case expects that null to be refused.
    bool works(handle* h) { return tez_skin_smoothing_run(h, &in.image, 0, nullptr, &out.image) == tez_success; }

    std::vector<ArgumentCase> argument_cases(handle* h)
    {
        tez_image *i = &in.image, *o = &out.image;
        const int32_t bad = tez_err_invalid_argument;
        const char* running = "tez_skin_smoothing_run";
        // Three pointers can be wrong here: the handle, the input and the result.
        return {
            {"run null handle", [=] { return tez_skin_smoothing_run(nullptr, i, 0, nullptr, o); }, bad, running},
            {"run null input", [=] { return tez_skin_smoothing_run(h, nullptr, 0, nullptr, o); }, bad, running},
            {"run null result", [=] { return tez_skin_smoothing_run(h, i, 0, nullptr, nullptr); }, bad, running},
        };
    }

    std::vector<Breakage<handle>> breakages()
    {
        return {{"engine removed",
                 [this](handle* h) {
                     // Parked so that the repaired handle can run again and destroy gets the
                     // engine back.
                     kept = reinterpret_cast<internal*>(h)->skin_smoothing;
                     reinterpret_cast<internal*>(h)->skin_smoothing = nullptr;
                     return h;
                 },
                 [this](handle* h) { reinterpret_cast<internal*>(h)->skin_smoothing = kept; },
                 [this](handle* h) {
                     tez_image *i = &in.image, *o = &out.image;
                     const int32_t st = tez_err_invalid_status;
                     // Left without a function name, so one text fits all four calls.
                     const char* from = "from check_status(self)";
                     // Strength 3 lies within 0 to 10, so set has no reason to fail but the
                     // missing engine.
                     return std::vector<StatusCase>{
                         {"reset", [h] { return reset(h); }, st, from},
                         {"set", [h] { params p{3}; return set(h, &p); }, st, from},
                         {"get", [h] { params p{}; return get(h, &p); }, st, from},
                         {"run", [=] { return tez_skin_smoothing_run(h, i, 0, nullptr, o); }, st, from},
                     };
                 }}};
    }

    // The middle of the range, and different from 10, the first accepted case, as the reset test
    // needs.
    static params default_params() { return {5}; }
    static std::vector<ParamCase<params>> parameter_cases()
    {
        // One value outside and one on the edge at either end of 0 to 10.
        return {
            {"strength 11", [](params& p) { p.strength = 11; }, tez_err_invalid_argument},
            {"strength -1", [](params& p) { p.strength = -1; }, tez_err_invalid_argument},
            {"strength 10", [](params& p) { p.strength = 10; }, tez_success},
            {"strength 0", [](params& p) { p.strength = 0; }, tez_success},
        };
    }
};

// ---------------------------------------------------------------- image montage

struct ImageMontage : EngineDefaults {
    using handle = tez_image_montage;
    using internal = tez_image_montage_internal_t;
    using params = tez_image_montage_parameters;
    // The version has no suffix here, but GetName cuts at the last space and still gives
    // "Image_Montage".
    static constexpr const char* description = "TEZ 1.0.1-314 - Image Montage 1.0.0";
    LIFECYCLE_ENGINE_FUNCTIONS(tez_image_montage)
    LIFECYCLE_PARAMETER_FUNCTIONS(tez_image_montage)
    static std::vector<std::string> refusal_lines()
    {
        // The outer line quotes the call with engine_config, the same variable name as in skin
        // smoothing, but with this engine's function and field.
        return {not_supported_in("create_image_montage"),
                not_supported_from("create_image_montage(engine_config, &self->image_montage)", create_func)};
    }
    // The same 20 that default_params() expects to read after create.
    static void check_published(handle* h) { EXPECT_EQ(h->default_search_region_margin, 20); }

    // The photo serves as main and as sub image; `result` is a separate frame for run to write to.
    RgbaFrame photo{96, 80}, result{96, 80};
    // Inside the 96 x 80 photo, and valid for both uses of it.
    const tez_rect face{30, 25, 60, 55};
    image_montage_t* kept = nullptr;
    bool works(handle* h)
    {
        // The main image goes first, and && skips the sub image if that fails. Both calls check
        // the engine, so this also proves a repair.
        return tez_image_montage_set_main_image(h, &photo.image, &face, 1) == tez_success &&
               tez_image_montage_set_sub_image(h, &photo.image, &face, 1) == tez_success;
    }

    std::vector<ArgumentCase> argument_cases(handle* h)
    {
        const tez_image* im = &photo.image;
        tez_image* res = &result.image;
        const tez_rect* f = &face;
        const int32_t bad = tez_err_invalid_argument;
        const char* main_image = "tez_image_montage_set_main_image";
        const char* sub_image = "tez_image_montage_set_sub_image";
        // Run is called without images having been set. That does not matter here, because the
        // null handle or null result is refused first.
        return {
            {"main null handle", [=] { return tez_image_montage_set_main_image(nullptr, im, f, 1); }, bad,
             main_image},
            {"main null image", [=] { return tez_image_montage_set_main_image(h, nullptr, f, 1); }, bad, main_image},
            {"sub null handle", [=] { return tez_image_montage_set_sub_image(nullptr, im, f, 1); }, bad, sub_image},
            {"run null handle", [=] { return tez_image_montage_run(nullptr, 0, 0, res); }, bad,
             "tez_image_montage_run"},
            {"run null result", [=] { return tez_image_montage_run(h, 0, 0, nullptr); }, bad,
             "tez_image_montage_run"},
        };
    }

    std::vector<Breakage<handle>> breakages()
    {
        return {{"engine removed",
                 [this](handle* h) {
                     // Saved before the field is cleared, as in the other traits with a repair.
                     kept = reinterpret_cast<internal*>(h)->image_montage;
                     reinterpret_cast<internal*>(h)->image_montage = nullptr;
                     return h;
                 },
                 [this](handle* h) { reinterpret_cast<internal*>(h)->image_montage = kept; },
                 [this](handle* h) {
                     const tez_image* im = &photo.image;
                     tez_image* res = &result.image;
                     const tez_rect* f = &face;
                     const int32_t st = tez_err_invalid_status;
                     const char* from = "from check_status(self)";
                     // The main and sub cases name their function in full, so a line from the
                     // other setter would not satisfy them; the rest accept the check from any
                     // function.
                     return std::vector<StatusCase>{
                         {"reset", [h] { return reset(h); }, st, from},
                         {"get", [h] { params p{}; return get(h, &p); }, st, from},
                         {"set", [h] { params p{30}; return set(h, &p); }, st, from},
                         {"main", [=] { return tez_image_montage_set_main_image(h, im, f, 1); }, st,
                          "from check_status(self) @ tez_image_montage_set_main_image()"},
                         {"sub", [=] { return tez_image_montage_set_sub_image(h, im, f, 1); }, st,
                          "from check_status(self) @ tez_image_montage_set_sub_image()"},
                         {"run", [=] { return tez_image_montage_run(h, 0, 0, res); }, st, from},
                     };
                 }}};
    }

    // The search region margin, the one parameter of this engine.
    static params default_params() { return {20}; }
    // No case is a refusal, so the test exercises the round trip alone: 35, 0, -50 and 35 again
    // must each read back as set. The first 35 differs from the default of 20, as the reset test
    // needs.
    static std::vector<ParamCase<params>> parameter_cases()
    {
        // No range is checked.
        return {
            {"margin 35", [](params& p) { p.search_region_margin = 35; }, tez_success},
            {"margin 0", [](params& p) { p.search_region_margin = 0; }, tez_success},
            {"margin -50", [](params& p) { p.search_region_margin = -50; }, tez_success},
            {"margin 35 again", [](params& p) { p.search_region_margin = 35; }, tez_success},
        };
    }
};

// ---------------------------------------------------------------- object tracking

struct ObjectTracking : EngineDefaults {
    using handle = tez_object_tracking;
    using internal = tez_object_tracking_internal;
    using params = tez_object_tracking_parameters;
    // Gives "Object_Tracking", again from a version without a suffix.
    static constexpr const char* description = "TEZ 1.0.1-314 - Object Tracking 1.0.0";
    // The version cases then expect success and a handle that repeats the version and description
    // of the config. Requests without the capability are still refused.
    static constexpr bool version_checked = false;  // any version is accepted
    LIFECYCLE_ENGINE_FUNCTIONS(tez_object_tracking)
    LIFECYCLE_PARAMETER_FUNCTIONS(tez_object_tracking)
    static std::vector<std::string> refusal_lines() { return {not_supported_in(create_func)}; }
    // The limit that the parameter cases straddle with 30 and 31.
    static void check_published(handle* h) { EXPECT_EQ(h->max_supported_num_objects, 30); }

    // The largest of the NV12 frames, 28800 bytes, with room for the target.
    Nv12Frame frame{160, 120};
    // Within the 160 x 120 frame. It is used just by the add cases, all of which are refused, so
    // nothing is tracked when works() runs.
    const tez_rect target{60, 40, 92, 72};
    // Four entries for the capacity of 4; not initialised, because the tests look at the return
    // value alone.
    tez_object_tracking_result results[4];
    // A count of 0 is enough, since no object has been added. Negative values are the failures.
    bool works(handle* h) { return tez_object_tracking_run(h, &frame.image, results, 4) >= 0; }

    // This engine has no breakages() and is not in EnginesWithStatus, so these calls and the
    // shared reset, get and set cases are its checks against misuse.
    std::vector<ArgumentCase> argument_cases(handle* h)
    {
        const tez_image* im = &frame.image;
        const tez_rect* t = &target;
        tez_object_tracking_result* r = results;
        const int32_t bad = tez_err_invalid_argument;
        const char* adding = "tez_object_tracking_add_object";
        const char* running = "tez_object_tracking_run";
        // The capacity of 0 is refused like a null pointer, although the array passed with it is
        // valid.
        return {
            {"add null handle", [=] { return tez_object_tracking_add_object(nullptr, im, t); }, bad, adding},
            {"add null image", [=] { return tez_object_tracking_add_object(h, nullptr, t); }, bad, adding},
            {"add null rect", [=] { return tez_object_tracking_add_object(h, im, nullptr); }, bad, adding},
            {"remove null", [] { return tez_object_tracking_remove_object(nullptr, 1); }, bad,
             "tez_object_tracking_remove_object"},
            {"run null handle", [=] { return tez_object_tracking_run(nullptr, im, r, 4); }, bad, running},
            {"run null image", [=] { return tez_object_tracking_run(h, nullptr, r, 4); }, bad, running},
            {"run null results", [=] { return tez_object_tracking_run(h, im, nullptr, 4); }, bad, running},
            {"run capacity 0", [=] { return tez_object_tracking_run(h, im, r, 0); }, bad, running},
        };
    }

    // The default equals the published maximum of 30, so the cases can lower it but not raise it.
    static params default_params() { return {30}; }
    static std::vector<ParamCase<params>> parameter_cases()
    {
        const int32_t bad = tez_err_invalid_argument;
        // Both refusals must log exactly one line. 5 is the first accepted value and so the one
        // that must survive a reset; 1 and 30 are the edges, and 30 brings the default back.
        return {
            {"0 objects", [](params& p) { p.max_num_objects = 0; }, bad, nullptr, 1},
            {"31 objects", [](params& p) { p.max_num_objects = 31; }, bad, nullptr, 1},
            {"5 objects", [](params& p) { p.max_num_objects = 5; }, tez_success},
            {"1 object", [](params& p) { p.max_num_objects = 1; }, tez_success},
            {"30 objects", [](params& p) { p.max_num_objects = 30; }, tez_success},
        };
    }
};

}  // namespace lifecycle

#endif
