// The exported eye detection engine: the two eye centres of one detected
// face, with results whose geometry does not fit the face marked by a
// confidence of -1.
#include <cmath>

#include "facial_features/ffd_engine.h"

static_assert(sizeof(tez_eye_detection) == 24, "version block, then two f32 constants");
static_assert(sizeof(tez_eye_detection_result) == 20, "two points and a confidence");

namespace {

const tez_engine_rules kRules = {tez_engine_default_config("TEZ 1.0.1-314 - Eye Detection 1.6.1-OPT1.0"),
                                  tez_engine_logs::on_success, true};

// Degrees of the line from the left to the right eye, clockwise on the image,
// less the image's rotation, in -180..180.
float eye_line_angle(const tez_point& l, const tez_point& r, int32_t rotation)
{
    // Bounded so that the arctangent's ratio fits 32 bits; the angle keeps
    // its whole degrees for any eye pair inside an image.
    const int64_t lim = 1 << 20;
    int64_t dy = int64_t(l.y) - r.y, dx = int64_t(r.x) - l.x;
    while (dy > lim || dy < -lim || dx > lim || dx < -lim) {
        dy /= 2;
        dx /= 2;
    }
    float a = -float(tez_math_arctan(int32_t(dy), int32_t(dx)));
    if (a == -180.0f) a = 180.0f;  // a horizontal line pointing left
    a -= float(rotation % 360);
    while (a > 180.0f) a -= 360.0f;
    while (a < -180.0f) a += 360.0f;
    return a;
}

float eye_distance(const tez_point& l, const tez_point& r)
{
    int64_t dx = int64_t(l.x) - r.x, dy = int64_t(l.y) - r.y;
    if (dx * dx + dy * dy <= int64_t(UINT32_MAX)) return float(tez_point_dist(&l, &r));
    return float(std::sqrt(double(dx * dx + dy * dy)));
}

// A found pair whose distance is under 0.75 or over 1.3 times that of the
// prior pair, or whose eye line leaves the face's angle by more than 20
// degrees, is further from the eyes than the prior pair on most such faces
// (measured on small faces of the training list with tools/train_ffd);
// tighter than the confidence checks, which keep their meaning.
constexpr float kMinPairRatio = 0.75f, kMaxPairRatio = 1.3f, kMaxPairTurn = 20.0f;

}  // namespace

bool eye_pair_fits_prior(const eye_pair_t& found, const tez_point& prior_left, const tez_point& prior_right,
                         int32_t rip, int32_t rotation)
{
    const float d = eye_distance(found.left, found.right), dp = eye_distance(prior_left, prior_right);
    if (dp >= 2.0f && (d < kMinPairRatio * dp || d > kMaxPairRatio * dp)) return false;
    const float turn = std::remainder(eye_line_angle(found.left, found.right, rotation) - float(rip % 360), 360.0f);
    return std::fabs(turn) <= kMaxPairTurn;
}

void judge_eye_pair(const tez_eye_detection& pub, const tez_rect& face, int32_t rip, int32_t rotation, bool no_face,
                    const eye_pair_t& pair, tez_eye_detection_result* result)
{
    // Logged as the exported run, of which this is the last step.
    static const char* const kRun = "tez_eye_detection_run";
    tez_eye_detection_result r = {pair.left, pair.right, 0};
    float a = 0.0f, q = 0.0f;
    if (!no_face) {
        a = eye_line_angle(pair.left, pair.right, rotation);
        q = float(int64_t(face.right) - face.left) / eye_distance(pair.left, pair.right);
        r.confidence = pair.left_confidence < pair.right_confidence ? pair.left_confidence : pair.right_confidence;
    }
    const tez_point& l = r.left_eye;
    const tez_point& rt = r.right_eye;
    if (q > pub.face_width_ratio) {
        r.confidence = -1;
        tez_log_debug("Accuracy Drop:FACE_WIDTH_RATIO(%.4f) l(%d,%d)r(%d,%d) @ %s():%d", double(q), l.x, l.y, rt.x,
                      rt.y, kRun, __LINE__);
    } else if (a < float(rip) - pub.rip_tolerance || a > float(rip) + pub.rip_tolerance) {
        r.confidence = -1;
        tez_log_debug("Accuracy Drop:RIP_TOLERANCE(%.4f):rip(%d) l(%d,%d)r(%d,%d) @ %s():%d", double(a), rip, l.x,
                      l.y, rt.x, rt.y, kRun, __LINE__);
    }
    *result = r;
}

tez_err tez_eye_detection_get_default_config(tez_config* config)
{
    return tez_engine_get_default_config(kRules, config);
}

tez_err tez_eye_detection_create(const tez_config* config, tez_eye_detection** handle)
{
    return create_face_feature_engine(
        TEZ_HERE, kRules, config, handle,
        "from self = (tez_eye_detection_internal_t *)tez_calloc(1, sizeof(tez_eye_detection_internal_t))");
}

void tez_eye_detection_destroy(tez_eye_detection* handle)
{
    destroy_face_feature_engine(handle);
}

tez_err tez_eye_detection_reset(tez_eye_detection* handle)
{
    return reset_face_feature_engine(TEZ_HERE, handle);
}

tez_err tez_eye_detection_run(tez_eye_detection* handle, const tez_image* image, const tez_rect* face, int32_t rip,
                              tez_eye_detection_result* result)
{
    ffd_t* ffd = nullptr;
    bool no_face = false;
    tez_err err = run_face_feature_engine(TEZ_HERE, handle, image, face, rip, result, FFD_EYE_MASK, &ffd, &no_face);
    if (err != tez_success) return err;
    eye_pair_t pair = {};
    if (!no_face) {
        pair.left = {ffd->x[ffd_slot_eye], ffd->y[ffd_slot_eye]};
        pair.right = {ffd->x[ffd_slot_mirrored_eye], ffd->y[ffd_slot_mirrored_eye]};
        pair.left_confidence = ffd->confidence[ffd_slot_eye];
        pair.right_confidence = ffd->confidence[ffd_slot_mirrored_eye];
    }
    judge_eye_pair(*handle, *face, rip, image->rotation, no_face, pair, result);
    // A pair that is implausible, or far from the shape of the prior pair,
    // says less than the box: both eyes take their prior places. The
    // confidence and its debug line stay those of the pair found.
    if (!no_face) {
        const tez_point pl = ffd_prior_point(ffd, ffd_slot_eye), pr = ffd_prior_point(ffd, ffd_slot_mirrored_eye);
        if (result->confidence == -1 || !eye_pair_fits_prior(pair, pl, pr, rip, image->rotation)) {
            result->left_eye = pl;
            result->right_eye = pr;
        }
    }
    return tez_success;
}
