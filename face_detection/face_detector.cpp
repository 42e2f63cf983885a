// The face detector layer: bit-set parameters, rebuilding of the cores and
// the tracker, still-image detection over quarter-turned copies, and the
// preview entry into the tracker.
#include "face_detection/face_detector.h"

#include <cstring>

#include "foundation/tez_internal.h"

namespace {

// Serves as both the starting max_num_faces and max_supported_num_faces, so
// face_detector_set_parameters can lower the count and bring it back to 32, but not go beyond.
constexpr uint32_t kDefaultMaxNumFaces = 32;
// Gives three still-image copies: the upright one and both quarter turns, with the three in-plane
// kinds on each. FD_RIP_165 is absent, so no half-turned copy is made. In the preview the highest
// bit gives a range of 135.
constexpr uint32_t kDefaultRipFlag = FD_RIP_15 | FD_RIP_45 | FD_RIP_75 | FD_RIP_105 | FD_RIP_135;  // 59
constexpr uint32_t kDefaultRopFlag = FD_ROP_FRONTAL | FD_ROP_PROFILE;                           // 5
constexpr int32_t kDefaultMaxComputablePixels = 14000;
// FD_RIP_67 and FD_RIP_157 are left out, so check_parameters refuses a set that holds either: 4 &
// ~443 is still 4.
constexpr uint32_t kSupportedRipFlag =
    FD_RIP_15 | FD_RIP_45 | FD_RIP_75 | FD_RIP_105 | FD_RIP_135 | FD_RIP_165 | FD_RIP_180;  // 443
// Holds no pose bit. The core picks a classifier whose kind shares a bit with the mask, so this
// selects frontal and profile classifiers alike.
constexpr uint32_t kAllInPlaneKinds = FD_CLASSIFIER_RIP_0 | FD_CLASSIFIER_RIP_M30 | FD_CLASSIFIER_RIP_P30;

// One copy of a still image to scan: the classifier kinds and the angle by
// which the copy is turned against the input.
struct scan_copy_t {
    uint32_t mask;
    // In -179..180. Zero means the input is scanned in place, without a rotated buffer.
    int32_t angle;
};

tez_err check_status(const face_detector_t* self)
{
    return self->fd_core && self->ft ? tez_success : tez_err_invalid_status;
}

tez_err check_parameters(const face_detector_t* self, const face_detector_param_t* param)
{
    // The limits come from the detector's own capability fields, so the last four words of param
    // have no effect. An empty rip or rop set passes, and max_computable_pixels is not compared.
    const face_detector_param_t& cur = self->param;
    if ((param->rip_flag & ~cur.supported_rip_flag) || (param->rop_flag & ~cur.supported_rop_flag) ||
        param->min_face_size < cur.min_supported_face_size || param->max_num_faces < 1 ||
        param->max_num_faces > cur.max_supported_num_faces)
        return tez_err_not_supported;
    return tez_success;
}

tez_err recreate_face_detector_core_module(face_detector_t* self)
{
    face_detector_core_destroy(self->fd_core);
    // Cleared before the create call: if that fails, the detector must hold null rather than a
    // freed core, or check_status would pass it and face_detector_destroy would free it again.
    self->fd_core = nullptr;
    TEZ_CHECK_ALLOC(self->fd_core = create_face_detector_core_module(self->param.rop_flag, self->param.max_num_faces,
                                                                     &self->config));
    return tez_success;
}

tez_err recreate_face_tracker_module(face_detector_t* self)
{
    face_tracker_destroy(self->ft);
    self->ft = nullptr;
    face_detector_core_t* ft_fd_core;
    TEZ_CHECK_ALLOC(ft_fd_core = create_face_detector_core_module(self->param.rop_flag, self->param.max_num_faces,
                                                                  &self->config));
    // The tracker takes ownership of ft_fd_core when its creation succeeds. On failure no field
    // points to that core, so it has to be destroyed here.
    if (!(self->ft = face_tracker_create(&self->config, self->param.max_num_faces, ft_fd_core))) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem,
                               "self->ft = face_tracker_create(&self->config, self->param.max_num_faces, ft_fd_core)");
        face_detector_core_destroy(ft_fd_core);
        return tez_err_nomem;
    }
    return tez_success;
}

tez_err update_parameters_from_cores(face_detector_t* self)
{
    face_detector_core_param_t fd_core_param;
    TEZ_CHECK(face_detector_core_get_parameters(self->fd_core, &fd_core_param));
    self->param.min_face_size = fd_core_param.min_face_size;
    self->param.min_supported_face_size = fd_core_param.min_face_size;
    uint32_t mask = fd_core_param.supported_classifier_mask;
    // Bit 0 is set whatever the mask holds, and bits 1 and 2 are copied from it. A mask with 2
    // clear and 4 set gives (0 + 1) | 4 = 5, frontal and profile.
    self->param.supported_rop_flag = ((mask & 2) + 1) | (mask & 4);
    return tez_success;
}

// The copies of a still image that the rip bits ask for, in scan order
// (rotation already in -179..180).
int32_t build_scan_copies(uint32_t rip_flag, int32_t rotation, scan_copy_t copies[4])
{
    // At most four entries are written, the size of the array: one upright, two quarter turns, one
    // half turn. With none of FD_RIP_15, FD_RIP_75 and FD_RIP_165 set the count is 0 and the image
    // yields no faces.
    int32_t n = 0;
    if (rip_flag & FD_RIP_15)
        copies[n++] = {rip_flag & FD_RIP_45 ? kAllInPlaneKinds : FD_CLASSIFIER_RIP_0, rotation};
    // A face's final angle is its classifier's angle plus the copy's turn. On the +90 copy the -30
    // kind stands for 60 and the +30 kind for 120; on the -90 copy the +30 kind stands for -60. So
    // the inner kind is the base and FD_RIP_135 adds the outer one.
    if (rip_flag & FD_RIP_75) {
        uint32_t extra_0 = rip_flag & FD_RIP_105 ? FD_CLASSIFIER_RIP_0 : 0;
        copies[n++] = {FD_CLASSIFIER_RIP_M30 | extra_0 | (rip_flag & FD_RIP_135 ? FD_CLASSIFIER_RIP_P30 : 0),
                       face_detector_normalize_angle(rotation + 90)};
        copies[n++] = {FD_CLASSIFIER_RIP_P30 | extra_0 | (rip_flag & FD_RIP_135 ? FD_CLASSIFIER_RIP_M30 : 0),
                       face_detector_normalize_angle(rotation - 90)};
    }
    // On the half-turned copy the -30 kind stands for 150 and the +30 kind for 210, which
    // normalizes to -150. FD_RIP_180 adds the 0 kind for upside-down faces.
    if (rip_flag & FD_RIP_165)
        copies[n++] = {rip_flag & FD_RIP_180 ? kAllInPlaneKinds : FD_CLASSIFIER_RIP_M30 | FD_CLASSIFIER_RIP_P30,
                       face_detector_normalize_angle(rotation + 180)};
    return n;
}

// Scans one copy and appends its faces, mapped back, to the list.
// Failures are logged as `site`, the still-image run it serves.
tez_err scan_copy(tez_log_site site, face_detector_t* self, const uint8_t* data, int32_t width, int32_t height,
                  int32_t stride, int32_t rotation, const scan_copy_t& copy, detected_face_t* all_face,
                  int32_t* num_all)
{
    const int32_t a = copy.angle;
    // Holds for negative turns too, as -90 % 180 is -90. A quarter turn swaps the sides, so a
    // 640x480 input gives a 480x640 copy.
    const bool sideways = a % 180 != 0;
    const int32_t rotated_w = sideways ? height : width;
    const int32_t rotated_h = sideways ? width : height;
    const uint8_t* src = data;
    int32_t src_stride = stride;
    uint8_t* rotated_image = nullptr;
    if (a != 0) {
        // size_t: the product of two sides does not fit 32 bits for large images.
        if (!(rotated_image = (uint8_t*)tez_malloc(size_t(rotated_w) * size_t(rotated_h)))) {
            TEZ_LOG_EXCEPTION_AT(site, tez_err_nomem, "from rotated_image = (uint8_t *)tez_malloc(rotated_w * rotated_h)");
            return tez_err_nomem;
        }
        tez_err err = rotate_grayimage_eighth(rotated_image, rotated_w, rotated_h, data, width, height, stride,
                                              face_detector_normalize_angle(-a));
        if (err != tez_success) {
            // Never scan a copy that was not filled.
            TEZ_LOG_EXCEPTION_AT(site, err,
                                 "from rotate_grayimage_eighth(rotated_image, rotated_w, rotated_h, data, width, "
                                 "height, stride, -angle)");
            tez_free(rotated_image);
            return err;
        }
        src = rotated_image;
        src_stride = rotated_w;
    }
    face_detector_core_result_t found = {0, nullptr};
    int32_t n = face_detector_core_scan_all_scales(self->fd_core, src, rotated_w, rotated_h, src_stride, copy.mask,
                                                   self->param.min_face_size, &found);
    // The list belongs to the core, which frees it when a later scan merges its groups, so the
    // faces are mapped and copied now. The count runs on across copies and stops at the capacity
    // of all_face.
    for (int32_t i = 0; i < n && *num_all < FACE_DETECTOR_MAX_FACES; ++i)
        all_face[(*num_all)++] =
            map_face_to_input(found.faces[i], a, rotated_w, rotated_h, width, height, rotation);
    tez_free(rotated_image);
    return tez_success;
}

// Of two overlapping faces the one with the larger cost goes (the later on a tie).
void suppress_overlapping_faces(detected_face_t* faces, int32_t n, bool* removed)
{
    // A removed face suppresses nothing more. If A (cost 300) overlaps B (200) and C (400), A goes
    // at B and its inner loop ends; C then stays unless it overlaps B or another face that beats
    // it.
    for (int32_t i = 0; i < n; ++i) {
        if (removed[i]) continue;
        for (int32_t j = i + 1; j < n && !removed[i]; ++j) {
            if (removed[j] || !face_detector_core_check_overlap(&faces[i].rect, &faces[j].rect)) continue;
            if (faces[i].confidence > faces[j].confidence)
                removed[i] = true;
            else
                removed[j] = true;
        }
    }
}

// Packs the kept faces to the front of the result arrays in list order. The list holds at most
// FACE_DETECTOR_MAX_FACES entries, the length of those arrays, so k needs no bound of its own.
int32_t write_faces(const detected_face_t* faces, int32_t n, const bool* removed, face_detector_result_t* result)
{
    int32_t k = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (removed[i]) continue;
        result->rects[k] = faces[i].rect;
        result->confidences[k] = faces[i].confidence;
        result->rips[k] = faces[i].rip;
        result->rops[k] = faces[i].rop;
        result->tracking_ids[k] = 0;
        ++k;
    }
    result->num_faces = k;
    return k;
}

bool is_valid_plane(const uint8_t* data, int32_t width, int32_t height, int32_t stride)
{
    return data && width > 0 && height > 0 && stride >= width;
}

}  // namespace

// A face found in a copy turned by `angle`, back in the input's coordinates
// as a square about its rotated centre.
detected_face_t map_face_to_input(const detected_face_t& face, int32_t angle, int32_t copy_w, int32_t copy_h,
                                  int32_t width, int32_t height, int32_t rotation)
{
    tez_point centre = {(face.rect.left + face.rect.right) >> 1, (face.rect.top + face.rect.bottom) >> 1};
    tez_point pivot = {copy_w >> 1, copy_h >> 1};
    tez_point p;
    tez_point_rotate(&p, &centre, &pivot, -angle);
    // Moves the point from the copy's centre to the input's. For a 640x480 input and its 480x640
    // copy the shift is +80 in x and -80 in y, so (240, 320) lands on (320, 240).
    p.x += (width >> 1) - (copy_w >> 1);
    p.y += (height >> 1) - (copy_h >> 1);
    // Half the width serves both axes, which makes the result square. It is rounded down, so a
    // face 81 wide comes back 80 wide.
    int32_t h = (face.rect.right - face.rect.left) >> 1;
    detected_face_t out = face;
    out.rect = {p.x - h, p.y - h, p.x + h, p.y + h};
    // Relative to the image's rotation, in -179..180 whatever the rotation's own range.
    out.rip = int16_t(face_detector_normalize_angle(int32_t(face.rip) + angle - rotation));
    return out;
}

int32_t face_detector_normalize_angle(int32_t a)
{
    int32_t r = a % 360;  // no overflow for any i32
    // The remainder lies in -359..359, so one correction is enough: 270 becomes -90. The next line
    // takes -270 to 90 and -180 to 180, which leaves a half turn with a single form.
    if (r > 180) r -= 360;
    if (r <= -180) r += 360;
    return r;
}

void rip_flag_to_range(uint32_t flag, uint16_t* range)
{
    // Indexed by bit number. The default set 59 has bits 0, 1, 3, 4 and 5, so the search from the
    // top stops at bit 5 and gives 135.
    static const uint16_t ranges[9] = {15, 45, 67, 75, 105, 135, 157, 165, 180};
    for (int32_t bit = 8; bit >= 0; --bit)
        if (flag & (1u << bit)) {
            *range = ranges[bit];
            return;
        }
}

face_detector_t* face_detector_create(const tez_config* config)
{
    if (!config) return nullptr;
    face_detector_t* self;
    // The memory must start zeroed: the rebuild functions and face_detector_destroy read fd_core
    // and ft before anything has been stored in them.
    if (!(self = (face_detector_t*)tez_calloc(1, sizeof(face_detector_t)))) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "self = (face_detector_t *)tez_calloc(1, sizeof(face_detector_t))");
        return nullptr;
    }
    self->config = *config;
    // The parameters are filled in before the modules are built, because both rebuild functions
    // read rop_flag and max_num_faces from them.
    self->param.max_num_faces = kDefaultMaxNumFaces;
    self->param.min_face_size = FD_MIN_FACE_SIZE;
    self->param.rip_flag = kDefaultRipFlag;
    self->param.rop_flag = kDefaultRopFlag;
    self->param.max_computable_pixels = kDefaultMaxComputablePixels;
    self->param.max_supported_num_faces = kDefaultMaxNumFaces;
    self->param.min_supported_face_size = FD_MIN_FACE_SIZE;
    self->param.supported_rip_flag = kSupportedRipFlag;
    self->param.supported_rop_flag = kDefaultRopFlag;
    // Each step's failure leaves the partly built detector to face_detector_destroy.
    tez_err err;
    if ((err = recreate_face_detector_core_module(self)) != tez_success)
        TEZ_LOG_EXCEPTION_FROM(err, "recreate_face_detector_core_module(self)");
    else if ((err = recreate_face_tracker_module(self)) != tez_success)
        TEZ_LOG_EXCEPTION_FROM(err, "recreate_face_tracker_module(self)");
    else if ((err = update_parameters_from_cores(self)) != tez_success)
        TEZ_LOG_EXCEPTION_FROM(err, "update_parameters_from_cores(self)");
    if (err == tez_success) return self;
    face_detector_destroy(self);
    return nullptr;
}

void face_detector_destroy(face_detector_t* self)
{
    if (!self) return;
    face_detector_core_destroy(self->fd_core);
    face_tracker_destroy(self->ft);
    tez_free(self);
}

tez_err face_detector_get_parameters(const face_detector_t* self, face_detector_param_t* out)
{
    if (!self || !out) return tez_err_invalid_argument;
    TEZ_CHECK(check_status(self));
    *out = self->param;
    return tez_success;
}

tez_err face_detector_set_parameters(face_detector_t* self, const face_detector_param_t* param)
{
    if (!self || !param) return tez_err_invalid_argument;
    TEZ_CHECK(check_status(self));
    TEZ_CHECK(check_parameters(self, param));
    // A change in one of these three fields rebuilds both modules. The tracker is replaced as
    // well, so a change during a preview starts it afresh.
    if (param->max_num_faces != self->param.max_num_faces || param->rip_flag != self->param.rip_flag ||
        param->rop_flag != self->param.rop_flag) {
        // Stored first, since the rebuild functions read their settings from self->param.
        self->param.max_num_faces = param->max_num_faces;
        self->param.rip_flag = param->rip_flag;
        self->param.rop_flag = param->rop_flag;
        // A failed rebuild leaves a module missing: later calls fail their status check.
        TEZ_CHECK(recreate_face_detector_core_module(self));
        TEZ_CHECK(recreate_face_tracker_module(self));
    }
    // These two are handed over at run time and need no rebuild. They are written last, so a
    // failed rebuild leaves their old values in place.
    self->param.min_face_size = param->min_face_size;
    self->param.max_computable_pixels = param->max_computable_pixels;
    return tez_success;
}

tez_err face_detector_reset(face_detector_t* self)
{
    if (!self) TEZ_RAISE(tez_err_invalid_argument);
    TEZ_CHECK(check_status(self));
    TEZ_CHECK(face_detector_core_reset(self->fd_core));
    TEZ_CHECK(face_tracker_reset(self->ft));
    return tez_success;
}

int32_t face_detector_find_in_image(face_detector_t* self, const uint8_t* data, int32_t width, int32_t height,
                                    int32_t stride, int32_t rotation, face_detector_result_t* result)
{
    if (!self || !result) return tez_err_invalid_argument;
    // From here on a failure is stored in num_faces as well as returned, so a caller that looks
    // just at the result sees the same negative code.
    if (!is_valid_plane(data, width, height, stride)) return result->num_faces = tez_err_invalid_argument;
    tez_err err = check_status(self);
    if (err != tez_success) {
        TEZ_LOG_EXCEPTION_FROM(err, "check_status(self)");
        return result->num_faces = err;
    }
    // The copies are quarter turns; any other rotation would leave them unfilled.
    if (rotation % 90 != 0) {
        TEZ_LOG_EXCEPTION(tez_err_not_supported);
        return result->num_faces = tez_err_not_supported;
    }
    // Reduced first, so that the copies' angle sums stay inside 32 bits.
    rotation = face_detector_normalize_angle(rotation);
    detected_face_t* all_face;
    // One list gathers the faces of the different copies, so that suppression can compare a face
    // found in one copy with the same face found in another.
    if (!(all_face = (detected_face_t*)tez_malloc(sizeof(detected_face_t) * FACE_DETECTOR_MAX_FACES))) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem,
                               "all_face = (detected_face_t *)tez_malloc(sizeof(detected_face_t) * "
                               "FACE_DETECTOR_MAX_FACES)");
        return result->num_faces = tez_err_nomem;
    }
    scan_copy_t copies[4];
    int32_t num_copies = build_scan_copies(self->param.rip_flag, rotation, copies);
    int32_t num_all = 0;
    for (int32_t c = 0; c < num_copies; ++c) {
        err = scan_copy(TEZ_HERE, self, data, width, height, stride, rotation, copies[c], all_face, &num_all);
        if (err != tez_success) {
            tez_free(all_face);
            return result->num_faces = err;
        }
    }
    bool removed[FACE_DETECTOR_MAX_FACES] = {};
    suppress_overlapping_faces(all_face, num_all, removed);
    int32_t n = write_faces(all_face, num_all, removed, result);
    tez_free(all_face);
    return n;
}

int32_t face_detector_find_in_preview(face_detector_t* self, const uint8_t* src, int32_t width, int32_t height,
                                      int32_t stride, int32_t rotation, face_detector_result_t* result)
{
    if (!self || !src || !result) return tez_err_invalid_argument;
    tez_err err = check_status(self);
    if (err != tez_success) {
        TEZ_LOG_EXCEPTION_FROM(err, "check_status(self)");
        return result->num_faces = err;
    }
    // rip_flag_to_range writes nothing for an empty set, so in that case the tracker receives this
    // 0.
    uint16_t rip_range = 0;
    rip_flag_to_range(self->param.rip_flag, &rip_range);
    // Every use of the rotation is modulo a turn; reducing it first keeps the
    // tracker's angle sums inside 32 bits.
    int32_t n = face_tracker_run(self->ft, src, width, height, stride, face_detector_normalize_angle(rotation),
                                 rip_range, self->param.min_face_size, self->param.max_computable_pixels);
    if (n < 0) {
        TEZ_LOG_EXCEPTION(tez_err(n));
        return result->num_faces = n;
    }
    int32_t num_faces = 0;
    const face_tracker_face_t* faces = face_tracker_get_faces(self->ft, &num_faces);
    // The result arrays have this fixed length, so a longer tracker list is cut to its first
    // entries.
    if (num_faces > FACE_DETECTOR_MAX_FACES) num_faces = FACE_DETECTOR_MAX_FACES;
    for (int32_t i = 0; i < num_faces; ++i) {
        result->rects[i] = faces[i].rect;
        result->confidences[i] = faces[i].confidence;
        result->rips[i] = faces[i].rip;
        result->rops[i] = faces[i].rop;
        result->tracking_ids[i] = faces[i].tracking_id;
    }
    return result->num_faces = num_faces;
}
