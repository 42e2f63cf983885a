// The detector core: pyramid scan with the cascade classifiers, grouping of
// the passing windows per classifier and the merge across classifiers.
#include "face_detection/face_detector_core.h"

#include <algorithm>
#include <climits>
#include <new>

#include "foundation/tez_engine.h"
#include "models/model_tables.h"

namespace {

// About three pyramid levels per octave.
constexpr double kPyramidStep = 1.259921;
// Side of the square scan window in level pixels. Levels with a side below it are not scanned by
// face_detector_core_scan_all_scales.
constexpr int32_t kWindow = LUT_CASCADE_WINDOW_SIZE;
// A group needs this many windows to count as a face: merge_face_candidates drops one with 2 hits
// and keeps one with 3.
constexpr int64_t kMinGroupHits = 3;

// One classifier the core builds: kind bits, pose labels, and the model it
// reads (mirrored for the right-facing and +30 frontal poses).
struct classifier_recipe_t {
    // One pose bit joined with one in-plane bit. It is copied into classifier_types, where a
    // scan's mask is tested against it, so a mask can select by pose or by tilt.
    uint32_t kind;
    int16_t rip;
    int16_t rop;
    // Index into the model table the core was given, not a pointer, so the same recipes work with
    // a table supplied by the caller.
    int32_t model;
    bool mirrored;
};

// The order here is the slot order, and slot order decides which face comes first in the result.
// Two models serve three poses, since the +30 classifier is the -30 model mirrored.
const classifier_recipe_t kFrontalClassifiers[3] = {
    {FD_CLASSIFIER_FRONTAL | FD_CLASSIFIER_RIP_0, 0, 0, face_cascade_frontal_0, false},
    {FD_CLASSIFIER_FRONTAL | FD_CLASSIFIER_RIP_M30, -30, 0, face_cascade_frontal_m30, false},
    {FD_CLASSIFIER_FRONTAL | FD_CLASSIFIER_RIP_P30, 30, 0, face_cascade_frontal_m30, true},
};
// Unlike the frontal group, both tilts have a model of their own: the mirror of a left profile is
// a right profile, so it cannot supply the other left tilt.
const classifier_recipe_t kLeftProfileClassifiers[3] = {
    {FD_CLASSIFIER_PROFILE | FD_CLASSIFIER_RIP_0, 0, -90, face_cascade_left_profile_0, false},
    {FD_CLASSIFIER_PROFILE | FD_CLASSIFIER_RIP_M30, -30, -90, face_cascade_left_profile_m30, false},
    {FD_CLASSIFIER_PROFILE | FD_CLASSIFIER_RIP_P30, 30, -90, face_cascade_left_profile_p30, false},
};
// Mirrors of the left profiles. Mirroring turns an in-plane tilt the other
// way, so the right profile at -30 is the mirror of the left one at +30 and
// vice versa; labelled alike, they would report the wrong sign.
const classifier_recipe_t kRightProfileClassifiers[3] = {
    {FD_CLASSIFIER_PROFILE | FD_CLASSIFIER_RIP_0, 0, 90, face_cascade_left_profile_0, true},
    {FD_CLASSIFIER_PROFILE | FD_CLASSIFIER_RIP_M30, -30, 90, face_cascade_left_profile_p30, true},
    {FD_CLASSIFIER_PROFILE | FD_CLASSIFIER_RIP_P30, 30, 90, face_cascade_left_profile_m30, true},
};

// N, or -1 when the stage sizes do not add up to the model's own count (its
// arrays would then be shorter than the stages read).
int32_t model_features(const face_cascade_model_t& model)
{
    // Summed in 64 bits so that bad stage sizes cannot wrap. The upper limit also keeps N *
    // (LUT_CASCADE_LUT_SIZE + 1), the bytes of the mirrored x coordinates and tables together,
    // within an int32_t.
    int64_t total = 0;
    for (int32_t s = 0; s < LUT_CASCADE_NUM_STAGES; ++s) total += model.num_features[s];
    if (total != model.total_features || total < 0 || total > INT32_MAX / (LUT_CASCADE_LUT_SIZE + 1)) return -1;
    return (int32_t)total;
}

// Overlap of two rectangles after each is shrunk by an eighth of its width
// on every side; 64-bit so that any rectangle a caller passes is safe.
bool rects_overlap(const tez_rect& a, const tez_rect& b)
{
    // Touching edges count as overlap. Squares of side 80 at x 0 and x 50 shrink to 10..70 and
    // 60..120 and overlap; with the second at x 64 it becomes 74..134 and they do not. The margin
    // comes from the width even for top and bottom.
    const int64_t da = ((int64_t)a.right - a.left) >> 3;
    const int64_t db = ((int64_t)b.right - b.left) >> 3;
    const int64_t left = std::max((int64_t)a.left + da, (int64_t)b.left + db);
    const int64_t right = std::min((int64_t)a.right - da, (int64_t)b.right - db);
    const int64_t top = std::max((int64_t)a.top + da, (int64_t)b.top + db);
    const int64_t bottom = std::min((int64_t)a.bottom - da, (int64_t)b.bottom - db);
    return left <= right && top <= bottom;
}

// Moves just the running totals. The receiver keeps its own rect, best confidence and pose, and
// the averages are taken later from the sums.
void add_counters(face_candidate_t& to, const face_candidate_t& from)
{
    to.hits += from.hits;
    for (int32_t c = 0; c < 4; ++c) to.rect_sum[c] += from.rect_sum[c];
    to.rip_sum += from.rip_sum;
    to.rip_count += from.rip_count;
}

// A core is usable once it has a converter and at least one classifier. The public calls ask this
// before they use either.
tez_err check_status(const face_detector_core_t* self)
{
    return self->img2feat && self->num_classifiers > 0 ? tez_success : tez_err_invalid_status;
}

tez_err set_arguments(face_detector_core_t* self, const tez_config* config, uint32_t rop_classifier_option,
                      uint32_t max_faces)
{
    if (!tez_engine_version_supported(config)) return tez_err_invalid_status;
    self->config = *config;
    self->param.max_num_faces = max_faces;
    // An option of 0 asks for the full supported mask. Otherwise bits outside that mask are
    // dropped silently, and create_classifier_module builds from what remains.
    self->classifier_mask =
        rop_classifier_option ? (rop_classifier_option & FD_SUPPORTED_CLASSIFIER_MASK) : FD_SUPPORTED_CLASSIFIER_MASK;
    // resize_method was stored by the caller before the checks.
    self->resize_grayimage = self->resize_method == 1 ? resize_grayimage_bi : resize_grayimage_nn;
    return tez_success;
}

void delete_classifiers(face_detector_core_t* self)
{
    // Walks the full array rather than num_classifiers, because create_face_classifiers stores a
    // mirrored table before its classifier exists. A failure in between leaves a table in a slot
    // that is not counted yet.
    for (int32_t i = 0; i < FD_MAX_CLASSIFIERS; ++i) {
        // The classifier goes before the table block it was given pointers into. Deleting a null
        // slot does nothing.
        delete self->lut_classifiers[i];
        self->lut_classifiers[i] = nullptr;
        self->classifier_types[i] = 0;
        tez_free(self->mirrored_tables[i]);
        self->mirrored_tables[i] = nullptr;
    }
    self->num_classifiers = 0;
}

// Builds one group of three classifiers into the next slots.
// Failures are logged as `site`, the group's own create function.
tez_err create_face_classifiers(tez_log_site site, face_detector_core_t* self, const tez_config* config,
                                const classifier_recipe_t (&recipes)[3])
{
    for (const classifier_recipe_t& recipe : recipes) {
        const face_cascade_model_t* model = self->models ? &self->models[recipe.model] : nullptr;
        const int32_t slot = self->num_classifiers;
        lut_cascade_classifier_ox_t* classifier = nullptr;
        // The slot bound and the size check come before the model's arrays are used. Whatever
        // fails in this block leaves classifier null, so the failures share the one error exit
        // below.
        if (model && slot < FD_MAX_CLASSIFIERS && model_features(*model) >= 0) {
            const uint8_t* feature_x = model->feature_x;
            const uint8_t* luts = model->luts;
            if (recipe.mirrored) {
                // Stored in the slot at once, so delete_classifiers can free the block even if the
                // classifier is not created.
                self->mirrored_tables[slot] = create_mirrored_tables(model);
                feature_x = self->mirrored_tables[slot];
                // The block holds N mirrored x coordinates followed by the cost tables, as laid
                // out by create_mirrored_tables. The y coordinates and thresholds are taken from
                // the model unchanged.
                luts = feature_x ? feature_x + model_features(*model) : nullptr;
            }
            if (feature_x)
                classifier = create_lut_cascade_classifier_ox(config, recipe.rip, recipe.rop, model->num_features,
                                                             model->thresholds, feature_x, model->feature_y, luts);
        }
        if (!classifier) {
            TEZ_LOG_EXCEPTION_AT(site, tez_err_invalid_argument, "");
            return tez_err_invalid_argument;
        }
        self->lut_classifiers[slot] = classifier;
        self->classifier_types[slot] = recipe.kind;
        // Raised last, so the count covers just the slots that hold a finished classifier.
        self->num_classifiers = slot + 1;
    }
    return tez_success;
}

tez_err create_frontal_face_classifiers(face_detector_core_t* self, const tez_config* config)
{
    return create_face_classifiers(TEZ_HERE, self, config, kFrontalClassifiers);
}

tez_err create_left_profile_face_classifiers(face_detector_core_t* self, const tez_config* config)
{
    return create_face_classifiers(TEZ_HERE, self, config, kLeftProfileClassifiers);
}

tez_err create_right_profile_face_classifiers(face_detector_core_t* self, const tez_config* config)
{
    return create_face_classifiers(TEZ_HERE, self, config, kRightProfileClassifiers);
}

tez_err create_classifier_module(face_detector_core_t* self)
{
    if (!self) TEZ_RAISE(tez_err_invalid_argument);
    // Empties the slots first, so that the groups below fill them from 0.
    delete_classifiers(self);
    tez_err err = tez_success;
    if (self->classifier_mask & FD_CLASSIFIER_FRONTAL) {
        err = create_frontal_face_classifiers(self, &self->config);
        if (err != tez_success)
            TEZ_LOG_EXCEPTION_FROM(err, "create_frontal_face_classifiers(self, &self->config)");
    }
    // The profile bit builds two groups, left then right, so with the frontal group there are nine
    // classifiers. Each group needs three free slots.
    if (err == tez_success && (self->classifier_mask & FD_CLASSIFIER_PROFILE)) {
        err = create_left_profile_face_classifiers(self, &self->config);
        if (err != tez_success) {
            TEZ_LOG_EXCEPTION_FROM(err, "create_left_profile_face_classifiers(self, &self->config)");
        } else {
            err = create_right_profile_face_classifiers(self, &self->config);
            if (err != tez_success)
                TEZ_LOG_EXCEPTION_FROM(err, "create_right_profile_face_classifiers(self, &self->config)");
        }
    }
    // A partial set is not kept: the count returns to 0 and check_status would refuse the core.
    if (err != tez_success) delete_classifiers(self);
    return err;
}

tez_err create_mlbp_converter_module(face_detector_core_t* self)
{
    self->img2feat = image2mlbp_converter_create(&self->config);
    return self->img2feat ? tez_success : tez_err_invalid_argument;
}

tez_err reset_classifiers(face_detector_core_t* self)
{
    for (int32_t i = 0; i < self->num_classifiers; ++i) TEZ_CHECK(self->lut_classifiers[i]->reset());
    return tez_success;
}

// The buffers of one scan: the resampled level and every classifier's groups.
struct scan_buffers_t {
    // One buffer is reused for successive levels, so a level's pixels last until the next resize.
    uint8_t* resized_image = nullptr;
    // One group array per classifier, kept through the whole scan, so windows from different
    // levels can join the same group. A classifier the mask leaves out keeps a count of 0.
    face_candidate_t* candidates[FD_MAX_CLASSIFIERS] = {};
    int32_t num_candidates[FD_MAX_CLASSIFIERS] = {};
    int32_t capacity = 0;

    // Frees the buffers on whichever path the scan returns. The pointers start as null, so this
    // also holds when allocation stopped halfway.
    ~scan_buffers_t()
    {
        tez_free(resized_image);
        for (face_candidate_t* groups : candidates) tez_free(groups);
    }
};

// The level buffer (logged with `image_from`) and the group arrays of one scan.
// Failures are logged as `site`, the scan this serves.
tez_err allocate_scan_buffers(tez_log_site site, face_detector_core_t* self, scan_buffers_t& buffers,
                              size_t image_bytes, const char* image_from)
{
    buffers.resized_image = (uint8_t*)tez_malloc(image_bytes);
    if (!buffers.resized_image) {
        TEZ_LOG_EXCEPTION_AT(site, tez_err_nomem, image_from);
        return tez_err_nomem;
    }
    // Multiplied in 64 bits, because max_num_faces is a caller's 32-bit value and the product
    // could wrap to a small array size.
    const uint64_t capacity = (uint64_t)self->param.max_num_faces * FD_MAX_CANDIDATE_MULTIPLIER;
    // A capacity beyond 32 bits cannot be held, so it counts as out of memory.
    const size_t bytes =
        capacity > (uint64_t)INT32_MAX ? 0 : sizeof(face_candidate_t) * (size_t)std::max<uint64_t>(capacity, 1);
    // Stays 0 when max_num_faces is 0, although the arrays have room for one entry, so
    // collect_face_candidates then opens no group.
    buffers.capacity = (int32_t)std::min<uint64_t>(capacity, INT32_MAX);
    for (int32_t i = 0; i < self->num_classifiers; ++i) {
        buffers.candidates[i] = bytes ? (face_candidate_t*)tez_malloc(bytes) : nullptr;
        if (!buffers.candidates[i]) {
            TEZ_LOG_EXCEPTION_AT(site, tez_err_nomem,
                                 "from candidates[i] = (face_candidate_t *)tez_malloc(sizeof(face_candidate_t) * "
                                 "self->param.max_num_faces * FD_MAX_CANDIDATE_MULTIPLIER)");
            return tez_err_nomem;
        }
    }
    return tez_success;
}

// Map of one level (the source itself when the level has its size), every
// selected classifier on it, and their candidates into their groups.
// Failures are logged as `site`, the scan this serves.
tez_err scan_level(tez_log_site site, face_detector_core_t* self, scan_buffers_t& buffers, const uint8_t* src_img,
                   int32_t src_w, int32_t src_h, int32_t src_stride, int32_t resize_w, int32_t resize_h,
                   uint32_t classifier_mask)
{
    tez_err err;
    // At full size the resize is skipped and the converter reads the source with its own stride.
    // In the other branch the resized level is packed, so its stride is resize_w.
    if (resize_w == src_w && resize_h == src_h) {
        err = image2mlbp_converter_run(self->img2feat, src_img, src_w, src_h, src_stride);
        if (err != tez_success) {
            TEZ_LOG_EXCEPTION_AT(site, err,
                                 "from image2mlbp_converter_run(self->img2feat, src_img, src_w, src_h, src_stride)");
            return err;
        }
    } else {
        uint8_t* resized_image = buffers.resized_image;
        err = self->resize_grayimage(resized_image, resize_w, resize_h, resize_w, src_img, src_w, src_h, src_stride);
        if (err != tez_success) {
            TEZ_LOG_EXCEPTION_AT(site, err,
                                 "from self->resize_grayimage(resized_image, resize_w, resize_h, resize_w, src_img, "
                                 "src_w, src_h, src_stride)");
            return err;
        }
        err = image2mlbp_converter_run(self->img2feat, resized_image, resize_w, resize_h, resize_w);
        if (err != tez_success) {
            TEZ_LOG_EXCEPTION_AT(site, err,
                                 "from image2mlbp_converter_run(self->img2feat, resized_image, resize_w, resize_h, "
                                 "resize_w)");
            return err;
        }
    }
    const image2feature_result_t* map = image2mlbp_converter_get_result(self->img2feat);
    const uint8_t* mlbp_data = map->data;
    const int32_t mlbp_w = map->width;
    const int32_t mlbp_h = map->height;
    for (int32_t i = 0; i < self->num_classifiers; ++i) {
        // One shared bit is enough. A mask with just an in-plane kind runs the frontal and both
        // profile classifiers of that tilt.
        if (!(self->classifier_types[i] & classifier_mask)) continue;
        // The cast holds because create_face_classifiers, which fills the slots, stores this type
        // there.
        lut_cascade_classifier_ox_t* classifier = static_cast<lut_cascade_classifier_ox_t*>(self->lut_classifiers[i]);
        err = self->lut_classifiers[i]->run(mlbp_data, mlbp_w, mlbp_h);
        if (err != tez_success) {
            TEZ_LOG_EXCEPTION_AT(site, err, "from self->lut_classifiers[i]->run(mlbp_data, mlbp_w, mlbp_h)");
            return err;
        }
        lut_cascade_result_t found;
        classifier->get_result(&found);
        // The current count goes in and the new one comes out, so groups grow from level to level.
        // The widths resize_w and src_w carry the scale that brings windows back to source
        // coordinates.
        buffers.num_candidates[i] = collect_face_candidates(buffers.candidates[i], buffers.num_candidates[i],
                                                            buffers.capacity, &found, classifier->rip,
                                                            classifier->rop, resize_w, src_w);
    }
    return tez_success;
}

int32_t finish_scan(face_detector_core_t* self, int32_t num_faces, face_detector_core_result_t* out)
{
    // Scan exits pass through here, so the core and the caller's result agree on the count, which
    // is a negative code after a failure. A null self is accepted, because the argument checks
    // send it here.
    if (self) self->num_faces = num_faces;
    if (out) {
        out->num_faces = num_faces;
        // The list stays the core's property. After a failure it may still be that of an earlier
        // scan, so num_faces must be checked before it is read.
        out->faces = self ? self->faces : nullptr;
    }
    return num_faces;
}

int32_t merge_into_core(face_detector_core_t* self, const scan_buffers_t& buffers)
{
    return merge_face_candidates(buffers.candidates, buffers.num_candidates, self->num_classifiers,
                                 self->param.max_num_faces, &self->faces);
}

bool valid_source(const uint8_t* src, int32_t src_w, int32_t src_h, int32_t src_stride)
{
    return src && src_w > 0 && src_h > 0 && src_stride >= src_w;
}

}  // namespace

uint8_t mirror_mlbp_code(uint8_t code)
{
    // Bits 2 and 32 map to themselves; the others swap in pairs, 1 with 4, 8 with 128 and 16 with
    // 64. Code 9 (1 + 8) becomes 132 (4 + 128), and mirroring that gives 9 again.
    uint8_t mirrored = code & (2 | 32);
    if (code & 1) mirrored |= 4;
    if (code & 4) mirrored |= 1;
    if (code & 8) mirrored |= 128;
    if (code & 128) mirrored |= 8;
    if (code & 16) mirrored |= 64;
    if (code & 64) mirrored |= 16;
    return mirrored;
}

uint8_t* create_mirrored_tables(const face_cascade_model_t* model)
{
    const int32_t n = model ? model_features(*model) : -1;
    // A model with no features may have null arrays, since the loop below then reads nothing. Null
    // is returned for both a bad model and a failed allocation.
    if (n < 0 || (n > 0 && (!model->feature_x || !model->luts))) return nullptr;
    // The extra byte keeps the request above zero when n is 0, so a null result means that memory
    // ran out. The caller owns the block and frees it through its start, which is also feature_x.
    uint8_t* block = (uint8_t*)tez_malloc((size_t)n * (LUT_CASCADE_LUT_SIZE + 1) + 1);
    if (!block) return nullptr;
    uint8_t* feature_x = block;
    uint8_t* luts = block + n;
    uint8_t mirror[LUT_CASCADE_LUT_SIZE];
    // The code mapping is worked out once and then used for the table of each feature.
    for (int32_t c = 0; c < LUT_CASCADE_LUT_SIZE; ++c) mirror[c] = mirror_mlbp_code((uint8_t)c);
    for (int32_t i = 0; i < n; ++i) {
        // Coordinates outside the window are left for the classifier to reject.
        feature_x[i] = model->feature_x[i] < kWindow ? (uint8_t)(kWindow - 1 - model->feature_x[i]) : 0xff;
        const uint8_t* cost = model->luts + (size_t)i * LUT_CASCADE_LUT_SIZE;
        uint8_t* mirrored = luts + (size_t)i * LUT_CASCADE_LUT_SIZE;
        // A mirrored image shows code c where the original showed mirror[c], so the cost for c is
        // read from that entry. Since the mapping undoes itself, the same table serves both
        // directions.
        for (int32_t c = 0; c < LUT_CASCADE_LUT_SIZE; ++c) mirrored[c] = cost[mirror[c]];
    }
    return block;
}

int32_t collect_face_candidates(face_candidate_t* groups, int32_t n, int32_t capacity,
                                const lut_cascade_result_t* candidates, int16_t rip, int16_t rop, int32_t level_w,
                                int32_t src_w)
{
    // Scale from level to source in fixed point, where 32768 is 1. A 640 wide source and a 320
    // wide level give 65536, so a window at x 10 lands at 20 and its side is twice kWindow. The
    // lower bound of 1 avoids a division by zero.
    const uint64_t ratio = ((uint64_t)src_w * 32768) / (uint64_t)std::max(level_w, 1);
    const int32_t side = (int32_t)((kWindow * ratio) >> 15);

    // Each window joins the first group it overlaps, or opens a new one.
    if (candidates->num_candidates > 0 && n < capacity) {
        for (int32_t k = 0; k < candidates->num_candidates; ++k) {
            const int32_t x = (int32_t)((candidates->candidate_x[k] * ratio) >> 15);
            const int32_t y = (int32_t)((candidates->candidate_y[k] * ratio) >> 15);
            const tez_rect window = {x, y, x + side, y + side};
            const uint16_t c = candidates->candidate_confidence[k];
            int32_t g = 0;
            while (g < n && !rects_overlap(groups[g].rect, window)) ++g;
            // Joining adds the window to the sums and leaves the group's rectangle alone, unless
            // this window is the best so far.
            if (g < n) {
                face_candidate_t& group = groups[g];
                ++group.hits;
                group.rect_sum[0] += window.left;
                group.rect_sum[1] += window.top;
                group.rect_sum[2] += window.right;
                group.rect_sum[3] += window.bottom;
                group.rip_sum += rip;
                ++group.rip_count;
                // Lower is better. The rectangle follows the best window, so later windows of this
                // level are compared with that one and not with the average. On a tie the earlier
                // window stays.
                if (c < group.best_confidence) {
                    group.rect = window;
                    group.best_confidence = c;
                }
                continue;
            }
            face_candidate_t& group = groups[n];
            // The array comes from tez_malloc with arbitrary contents, so a new group has its sums
            // assigned, not added to.
            group.valid = 1;
            group.rect = window;
            group.rect_sum[0] = window.left;
            group.rect_sum[1] = window.top;
            group.rect_sum[2] = window.right;
            group.rect_sum[3] = window.bottom;
            group.hits = 1;
            group.best_confidence = c;
            group.rip = rip;
            group.rop = rop;
            group.rip_sum = rip;
            group.rip_count = 1;
            // The last free entry has been used, so the remaining windows of this level are
            // dropped.
            if (++n >= capacity) break;
        }
    }

    // Overlapping groups merge pairwise into the one with the better
    // confidence; a group that lost stays in its own walk.
    for (int32_t a = 0; a + 1 < n; ++a) {
        if (!groups[a].valid) continue;
        for (int32_t b = a + 1; b < n; ++b) {
            if (!groups[b].valid || !rects_overlap(groups[a].rect, groups[b].rect)) continue;
            // On equal confidence the earlier group wins. The loser's hits go to the winner, so
            // two groups with 2 hits each can together pass kMinGroupHits.
            if (groups[a].best_confidence > groups[b].best_confidence) {
                add_counters(groups[b], groups[a]);
                groups[a].valid = 0;
            } else {
                add_counters(groups[a], groups[b]);
                groups[b].valid = 0;
            }
        }
    }

    // Compaction: valid groups take their averages, invalid ones the last group.
    for (int32_t k = 0; k < n;) {
        face_candidate_t& group = groups[k];
        if (!group.valid) {
            // The index does not advance here, because the group moved in from the end may be
            // invalid too and has to be tested. Group order is not kept.
            group = groups[--n];
            continue;
        }
        const int64_t hits = group.hits;
        // Averages over every window added so far, so left edges of 10, 12 and 14 give 36 / 3 =
        // 12. The sums are kept, and the next level goes on adding to them. A group opens with one
        // hit, so the divisor is not zero.
        group.rect = {(int32_t)(group.rect_sum[0] / hits), (int32_t)(group.rect_sum[1] / hits),
                      (int32_t)(group.rect_sum[2] / hits), (int32_t)(group.rect_sum[3] / hits)};
        group.rip = (int16_t)(group.rip_sum / group.rip_count);
        ++k;
    }
    return n;
}

int32_t merge_face_candidates(face_candidate_t* const* groups, const int32_t* num_groups, int32_t num_classifiers,
                              uint32_t max_num_faces, detected_face_t** faces)
{
    // Weak groups are marked before any comparison, so they can neither remove a stronger group
    // nor pass on their angles. The hits are totals over the levels scanned.
    for (int32_t i = 0; i < num_classifiers; ++i)
        for (int32_t k = 0; k < num_groups[i]; ++k)
            if (groups[i][k].hits < kMinGroupHits) groups[i][k].best_confidence = FD_REMOVED_CONFIDENCE;

    // Across classifiers the better confidence survives and takes the
    // other's angles; a removed group keeps losing for the rest of its walk.
    int64_t survivors = 0;
    for (int32_t i = 0; i < num_classifiers; ++i) {
        for (int32_t ka = 0; ka < num_groups[i]; ++ka) {
            face_candidate_t& a = groups[i][ka];
            if (a.best_confidence == FD_REMOVED_CONFIDENCE) continue;
            for (int32_t j = i; j < num_classifiers; ++j) {
                // Starting at ka + 1 within the same classifier keeps a group from meeting itself
                // and visits a pair once.
                for (int32_t kb = j == i ? ka + 1 : 0; kb < num_groups[j]; ++kb) {
                    face_candidate_t& b = groups[j][kb];
                    if (b.best_confidence == FD_REMOVED_CONFIDENCE || !rects_overlap(a.rect, b.rect)) continue;
                    // A strictly better b wins, and a tie keeps a, the group from the earlier
                    // slot. Just the angle totals move over; the winner's rectangle and pose
                    // remain its own.
                    if (b.best_confidence < a.best_confidence) {
                        b.rip_sum += a.rip_sum;
                        b.rip_count += a.rip_count;
                        a.best_confidence = FD_REMOVED_CONFIDENCE;
                    } else {
                        a.rip_sum += b.rip_sum;
                        a.rip_count += b.rip_count;
                        b.best_confidence = FD_REMOVED_CONFIDENCE;
                    }
                }
            }
        }
    }
    // Counted in a separate pass, since a group that still stands during the walk can be removed
    // by a later one.
    for (int32_t i = 0; i < num_classifiers; ++i)
        for (int32_t k = 0; k < num_groups[i]; ++k)
            if (groups[i][k].best_confidence != FD_REMOVED_CONFIDENCE) ++survivors;

    // Ends the life of the previous list, so pointers from an earlier result become invalid here.
    // If the new allocation fails, *faces is null and not the freed address.
    tez_free(*faces);
    // The cap follows slot order and then group order, not confidence: with more survivors than
    // max_num_faces, the first ones found are returned.
    const size_t count = (size_t)std::min<int64_t>(max_num_faces, survivors);
    *faces = (detected_face_t*)tez_calloc(std::max<size_t>(count, 1), sizeof(detected_face_t));
    if (!*faces) return tez_err_nomem;

    size_t copied = 0;
    for (int32_t i = 0; i < num_classifiers && copied < count; ++i) {
        for (int32_t k = 0; k < num_groups[i] && copied < count; ++k) {
            const face_candidate_t& group = groups[i][k];
            if (group.best_confidence == FD_REMOVED_CONFIDENCE) continue;
            detected_face_t& face = (*faces)[copied++];
            face.rect = group.rect;
            face.confidence = group.best_confidence;
            // Weighted by the number of windows. A frontal group of 4 windows at 0 that absorbed 4
            // windows at 30 reports 120 / 8 = 15, an angle no classifier has.
            face.rip = (int16_t)(group.rip_sum / group.rip_count);
            face.rop = group.rop;
        }
    }
    return (int32_t)copied;
}

face_detector_core_t* face_detector_core_create(const tez_config* config, uint32_t resize_method,
                                                uint32_t rop_classifier_option, uint32_t max_faces,
                                                const face_cascade_model_t* models)
{
    if (!config) return nullptr;
    // Zeroed, so that destroy_face_detector_core_module can run after a failure at any step below.
    face_detector_core_t* self = (face_detector_core_t*)tez_calloc(1, sizeof(*self));
    if (!self) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "self = (face_detector_core_t*)tez_calloc(1, sizeof(*self))");
        return nullptr;
    }
    self->param.min_face_size = FD_MIN_FACE_SIZE;
    self->param.supported_classifier_mask = FD_SUPPORTED_CLASSIFIER_MASK;
    self->resize_method = resize_method;
    // Set before create_classifier_module, which looks the recipes up in this table. The table is
    // referenced and not copied, so it must outlive that step.
    self->models = models;
    tez_err err = set_arguments(self, config, rop_classifier_option, max_faces);
    if (err != tez_success) {
        TEZ_LOG_EXCEPTION_FROM(err, "set_arguments(self, config, rop_classifier_option, max_faces)");
    } else if ((err = create_classifier_module(self)) != tez_success) {
        TEZ_LOG_EXCEPTION_FROM(err, "create_classifier_module(self)");
    } else if ((err = create_mlbp_converter_module(self)) != tez_success) {
        TEZ_LOG_EXCEPTION_FROM(err, "create_mlbp_converter_module(self)");
    }
    if (err != tez_success) {
        destroy_face_detector_core_module(self);
        return nullptr;
    }
    return self;
}

face_detector_core_t* create_face_detector_core_module(uint32_t rop_flag, uint32_t max_num_faces,
                                                       const tez_config* config)
{
    // Bit 0 is set for any rop_flag, and bits 1 and 2 pass through: 5 gives 5, 4 also gives 5, and
    // 2 gives 3. The option is therefore never 0, which would mean the full mask.
    const uint32_t option = ((rop_flag & 2) + 1) | (rop_flag & 4);
    // Method 0 selects resize_grayimage_nn for the pyramid levels.
    return face_detector_core_create(config, 0, option, max_num_faces, face_cascade_models);
}

// Expects a non-null core; face_detector_core_destroy is the entry that accepts null. The face
// list goes too, so results must be copied out before this.
void destroy_face_detector_core_module(face_detector_core_t* self)
{
    image2mlbp_converter_destroy(self->img2feat);
    delete_classifiers(self);
    tez_free(self->faces);
    tez_free(self);
}

extern "C" {

// C linkage allows one function of a given name, so the overload that takes a model table is
// defined outside this block.
face_detector_core_t* face_detector_core_create(const tez_config* config, uint32_t resize_method,
                                                uint32_t rop_classifier_option, uint32_t max_faces)
{
    // The built-in tables are read in place: refused unless they match their layout.
    if (config && tez_model_check(tez_model_table::face_detection_cascades, TEZ_HERE) != tez_success) return nullptr;
    return face_detector_core_create(config, resize_method, rop_classifier_option, max_faces, face_cascade_models);
}

void face_detector_core_destroy(face_detector_core_t* self)
{
    if (self) destroy_face_detector_core_module(self);
}

tez_err face_detector_core_reset(face_detector_core_t* self)
{
    if (!self) TEZ_RAISE(tez_err_invalid_argument);
    TEZ_CHECK(check_status(self));
    TEZ_CHECK(reset_classifiers(self));
    // Just the count is cleared. The list itself stays allocated until the next merge or the
    // core's destruction.
    self->num_faces = 0;
    return tez_success;
}

tez_err face_detector_core_set_parameters(face_detector_core_t* self, const face_detector_core_param_t* param)
{
    if (!self || !param) return tez_err_invalid_argument;
    TEZ_CHECK(check_status(self));
    // The other fields of param are ignored. The new limit applies from the next scan, because the
    // group arrays are sized anew for each one.
    self->param.max_num_faces = param->max_num_faces;
    return tez_success;
}

tez_err face_detector_core_get_parameters(face_detector_core_t* self, face_detector_core_param_t* param)
{
    if (!self || !param) return tez_err_invalid_argument;
    TEZ_CHECK(check_status(self));
    *param = self->param;
    return tez_success;
}

int32_t face_detector_core_scan_all_scales(face_detector_core_t* self, const uint8_t* src, int32_t src_w,
                                           int32_t src_h, int32_t src_stride, uint32_t classifier_mask,
                                           int32_t min_face_size, face_detector_core_result_t* out)
{
    if (!self || !valid_source(src, src_w, src_h, src_stride)) return finish_scan(self, tez_err_invalid_argument, out);
    const int64_t long_side = std::max(src_w, src_h);
    const int64_t short_side = std::min(src_w, src_h);
    // Short side over long side in fixed point, where 32768 is 1. A 640x480 source gives 24576, so
    // a level 200 long is 24576 * 200 >> 15 = 150 short.
    const int64_t aspect = (short_side * 32768) / long_side;
    tez_err err = check_status(self);
    if (err != tez_success) {
        TEZ_LOG_EXCEPTION_FROM(err, "check_status(self)");
        return finish_scan(self, err, out);
    }
    self->num_faces = 0;

    const int64_t m = std::max<int64_t>(min_face_size, FD_MIN_FACE_SIZE);
    // Picks the largest level so that one window covers m source pixels. With m at twice kWindow,
    // a side of 640 starts at 320. A larger minimum face therefore means fewer levels.
    int32_t level_long = (int32_t)((long_side * kWindow) / m);

    scan_buffers_t buffers;
    err = allocate_scan_buffers(TEZ_HERE, self, buffers, (size_t)src_w * (size_t)src_h,
                                "from resized_image = (uint8_t *)tez_malloc(src_w * src_h)");
    if (err != tez_success) return finish_scan(self, err, out);
    // A mask of 0 stands for the core's own mask, so the classifiers it was built with take part.
    if (!classifier_mask) classifier_mask = self->classifier_mask;

    for (;;) {
        // Derived from the original aspect at each level, so rounding errors do not build up as
        // the levels shrink.
        const int32_t level_short = (int32_t)((aspect * level_long) >> 15);
        const int32_t resize_w = src_w >= src_h ? level_long : level_short;
        const int32_t resize_h = src_w >= src_h ? level_short : level_long;
        // Ends the loop when either side is too small for one window, which the short side reaches
        // first. If this happens at once, the merge below still runs and returns 0 faces.
        if (resize_w < kWindow || resize_h < kWindow) break;
        err = scan_level(TEZ_HERE, self, buffers, src, src_w, src_h, src_stride, resize_w, resize_h, classifier_mask);
        if (err != tez_success) return finish_scan(self, err, out);
        // Rounded to nearest: 320 is followed by 254, as 320 / 1.259921 is about 253.98.
        level_long = (int32_t)(level_long / kPyramidStep + 0.5);
    }
    // Merged once after the last level, so hits of one face at neighbouring scales add up towards
    // kMinGroupHits.
    return finish_scan(self, merge_into_core(self, buffers), out);
}

int32_t face_detector_core_scan_one_scale(face_detector_core_t* self, const uint8_t* src, int32_t src_w,
                                          int32_t src_h, int32_t src_stride, uint32_t classifier_mask,
                                          int32_t scale_numerator, int32_t scale_denominator,
                                          face_detector_core_result_t* out)
{
    if (!self || !valid_source(src, src_w, src_h, src_stride) || scale_denominator <= 0)
        return finish_scan(self, tez_err_invalid_argument, out);
    tez_err err = check_status(self);
    if (err != tez_success) {
        TEZ_LOG_EXCEPTION_FROM(err, "check_status(self)");
        return finish_scan(self, err, out);
    }
    self->num_faces = 0;
    // A source narrower than the window is a valid image without faces, so the answer is 0 and not
    // an error.
    if (src_w < kWindow) return finish_scan(self, 0, out);

    // Rounded to nearest by adding half the denominator. A scale of 2/3 on 640 gives (1280 + 1) /
    // 3 = 427. The product is 64-bit, since two 32-bit values can exceed 32 bits.
    const int64_t resize_w64 = ((int64_t)scale_numerator * src_w + scale_denominator / 2) / scale_denominator;
    const int64_t resize_h64 = ((int64_t)scale_numerator * src_h + scale_denominator / 2) / scale_denominator;
    // The level may shrink the source or keep its size, but not enlarge it; a scale outside the
    // range gives 0 faces. This bound also makes the narrowing casts below lossless.
    if (resize_w64 < self->param.min_face_size || resize_h64 < self->param.min_face_size || resize_w64 > src_w ||
        resize_h64 > src_h)
        return finish_scan(self, 0, out);
    const int32_t resize_w = (int32_t)resize_w64;
    const int32_t resize_h = (int32_t)resize_h64;

    scan_buffers_t buffers;
    // The buffer is sized for this single level, not for the source as in the pyramid scan.
    err = allocate_scan_buffers(TEZ_HERE, self, buffers, (size_t)resize_w * (size_t)resize_h,
                                "from resized_image = (uint8_t *)tez_malloc(resize_w * resize_h)");
    if (err != tez_success) return finish_scan(self, err, out);
    if (!classifier_mask) classifier_mask = self->classifier_mask;

    err = scan_level(TEZ_HERE, self, buffers, src, src_w, src_h, src_stride, resize_w, resize_h, classifier_mask);
    if (err != tez_success) return finish_scan(self, err, out);
    // With one level the hits must come from neighbouring windows or other groups of the same
    // classifier, as no other scale adds to them.
    return finish_scan(self, merge_into_core(self, buffers), out);
}

tez_bool face_detector_core_check_overlap(const tez_rect* a, const tez_rect* b)
{
    // A null rectangle overlaps nothing, so the answer is tez_false.
    return a && b && rects_overlap(*a, *b) ? tez_true : tez_false;
}

tez_bool face_detector_core_check_overlap_tight(const tez_rect* a, const tez_rect* b)
{
    // Gives the same answer as face_detector_core_check_overlap, with the same margin of an
    // eighth.
    return face_detector_core_check_overlap(a, b);
}

}  // extern "C"
