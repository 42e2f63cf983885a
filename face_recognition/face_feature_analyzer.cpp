// Feature analyzer record and the key-point descriptors: box gradients of the
// normalized face weighted by a Gaussian window, four sums per quadrant,
// normalised to +-4095.
#include "face_recognition/face_feature_analyzer.h"

#include <cmath>
#include <cstring>

#include "foundation/tez_internal.h"

namespace {

// The gradient frame: the face at (8, 8) inside a zero border wide enough
// for every descriptor window.
constexpr int32_t iEW = 156;
// The last key-point window starts at (126, 162) and ends at (141, 177), so both frame sizes must
// stay above these if the sampling grid or kWindow changes.
constexpr int32_t iEH = 183;
constexpr int32_t kFrameBorder = 8;
constexpr int32_t kWindow = 16;

// Copied into each new record. determine_person_id reads entries 0 and 1 for still images and
// entries 2 and 3 for previews; a vote must exceed its limit, a nearest count only reach it.
const int32_t kDecisionThresholds[4] = {71, 573, 65, 573};

// Key points run row by row, 39 to a row and 3 pixels apart, in frame coordinates. They give the
// top-left corner of the window, not its centre: k = 40 is column 1 of row 1, hence (15, 6).
inline int32_t key_point_x(int32_t k) { return 12 + 3 * (k % NUM_X_SAMPLES); }
inline int32_t key_point_y(int32_t k) { return 3 + 3 * (k / NUM_X_SAMPLES); }
// Every key point is computed; an entry of -1 would skip one.
inline int32_t key_point_index(int32_t k) { return k; }

// Rounds up for a >= 0 and b > 0; 20 slots need (20 + 7) / 8 = 3 mask bytes.
int32_t div_ceil(int32_t a, int32_t b) { return (a + b - 1) / b; }

void face_feature_analyzer_free_internal_buffers(face_feature_analyzer_internal_t* self)
{
    // Row 0 holds the address of the block that all rows share, so it is freed once, and before
    // the table that stores it.
    if (self->dist0) tez_free(self->dist0[0]);
    tez_free(self->dist0);
    tez_free(self->vote);
    tez_free(self->mask);
    self->dist0 = nullptr;
    self->vote = nullptr;
    self->mask = nullptr;
}

// Allocates the per-slot tables for num_max_db slots, which must be set beforehand. The distance
// rows share one block, so init_distance_info can clear a run of them with a single memset.
tez_err face_feature_analyzer_malloc_internal_buffers(face_feature_analyzer_internal_t* self)
{
    const int32_t max_num_db = self->num_max_db;
    TEZ_CHECK_ALLOC(self->dist0 = (int32_t**)tez_malloc(sizeof(int32_t*) * max_num_db));
    int32_t* block = (int32_t*)tez_malloc(sizeof(int32_t) * FR_GF_KEY_POINT_SIZE * size_t(max_num_db));
    if (!block) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "block = (int32_t*)tez_malloc(sizeof(int32_t)*FR_GF_KEY_POINT_SIZE*max_num_db)");
        face_feature_analyzer_free_internal_buffers(self);
        return tez_err_nomem;
    }
    // The size_t product keeps the offset from being computed in 32 bits.
    for (int32_t k = 0; k < max_num_db; ++k) self->dist0[k] = block + size_t(k) * FR_GF_KEY_POINT_SIZE;
    if (!(self->vote = (uint16_t*)tez_malloc(sizeof(uint16_t) * max_num_db))) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "self->vote = (uint16_t*)tez_malloc(sizeof(uint16_t)*max_num_db)");
        face_feature_analyzer_free_internal_buffers(self);
        return tez_err_nomem;
    }
    if (!(self->mask = (uint8_t*)tez_malloc(div_ceil(max_num_db, 8)))) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "self->mask = (uint8_t*)tez_malloc(DIV_CEIL(max_num_db, 8))");
        face_feature_analyzer_free_internal_buffers(self);
        return tez_err_nomem;
    }
    init_distance_info(self, max_num_db);
    return tez_success;
}

// Builds a record whose feature buffer is still null; reset or the first extraction allocates it.
face_feature_analyzer_internal_t* create_face_feature_analyzer_module(const tez_config* config, int32_t max_num_db)
{
    // The distance block takes 2106 * 4 = 8424 bytes per slot and must stay within INT32_MAX
    // bytes, which allows at most 254924 slots. The product is 64-bit so that the test itself
    // cannot overflow.
    if (!config || max_num_db < 1 || int64_t(max_num_db) * FR_GF_KEY_POINT_SIZE * 4 > INT32_MAX) {
        TEZ_LOG_EXCEPTION(tez_err_invalid_argument);
        return nullptr;
    }
    face_feature_analyzer_internal_t* self;
    if (!(self = (face_feature_analyzer_internal_t*)tez_malloc(sizeof(face_feature_analyzer_internal_t)))) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem,
                               "self = (face_feature_analyzer_internal_t*)tez_malloc(sizeof(face_feature_analyzer_internal_t))");
        return nullptr;
    }
    // The zeroing leaves all buffer pointers null, which the clean-up and the lazy feature
    // allocation depend on.
    std::memset(self, 0, sizeof *self);
    self->num_max_db = max_num_db;
    self->feature_size = FEATURE_SIZE;
    std::memcpy(self->decision_thresholds, kDecisionThresholds, sizeof kDecisionThresholds);
    self->builtin_svm = face_recognition_svm_model();
    // This points into the record itself, so a bytewise copy of the record would still refer to
    // the model in the original.
    self->svm_model = &self->builtin_svm;
    if (face_feature_analyzer_malloc_internal_buffers(self) != tez_success) {
        tez_free(self);
        return nullptr;
    }
    std::memcpy(&self->public_info, config, sizeof self->public_info);
    return self;
}

// Gaussian weights of the 16 x 16 window, quadrant by quadrant.
void fill_window_weights(float* weights)
{
    for (int32_t q = 0; q < 4; ++q)
        for (int32_t rr = 0; rr < 8; ++rr)
            for (int32_t cc = 0; cc < 8; ++cc) {
                // The centre lies between samples 7 and 8, so offsets run from -7.5 to 7.5 and the
                // window is symmetric.
                const float r = float((q / 2) * 8 + rr) - 7.5f, c = float((q % 2) * 8 + cc) - 7.5f;
                // The divisor 32 is 2 * sigma^2 with sigma 4: a sample next to the centre weighs
                // about 0.98, a corner about 0.03. Storage is by quadrant, the order in which
                // get_descriptor reads.
                weights[q * 64 + rr * 8 + cc] = expf(-(r * r + c * c) / 32.0f);
            }
}

// Box gradients of the face in the zero-bordered frames.
void compute_gradient_frames(const uint8_t* P, float* pfXGs, float* pfYGs)
{
    // Border pixels and the face edges skipped below are never written, so they count as zero
    // gradient only because of this clearing.
    std::memset(pfXGs, 0, sizeof(float) * iEW * iEH);
    std::memset(pfYGs, 0, sizeof(float) * iEW * iEH);
    const int32_t W = FACE_GF_WIDTH;
    for (int32_t y = 0; y < FACE_GF_HEIGHT; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const uint8_t* p = P + y * W + x;
            float* gx = pfXGs + (y + kFrameBorder) * iEW + x + kFrameBorder;
            float* gy = pfYGs + (y + kFrameBorder) * iEW + x + kFrameBorder;
            // Two pixels from x on minus the two before it: 10, 10, 50, 50 with x at the first 50
            // gives 80. The bounds keep p[-2] and p[1] within the row; the vertical test does the
            // same for rows.
            if (x >= 2 && x <= W - 2) *gx = float(int32_t(p[0]) + p[1] - p[-1] - p[-2]);
            if (y >= 2 && y <= FACE_GF_HEIGHT - 2) *gy = float(int32_t(p[0]) + p[W] - p[-W] - p[-2 * W]);
        }
}

inline int16_t to_descriptor_value(float v)
{
    // The negated comparison also catches NaN, which becomes 0. Both range ends are handled before
    // the cast, since converting an out-of-range float to int16_t is undefined; the cast itself
    // truncates toward zero.
    if (!(v > -32768.0f)) return v != v ? 0 : -32768;
    if (v >= 32767.0f) return 32767;
    return int16_t(v);
}

}  // namespace

face_feature_analyzer_internal_t* face_feature_analyzer_create(const tez_config* config, int32_t max_num_db)
{
    face_feature_analyzer_internal_t* self = create_face_feature_analyzer_module(config, max_num_db);
    if (!self && config) TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "self = create_face_feature_analyzer_module(config, max_num_db)");
    return self;
}

// Also frees the feature buffer, so a pointer obtained through
// face_feature_analyzer_get_extracted_feature ends with the record. Null is accepted.
void face_feature_analyzer_destroy(face_feature_analyzer_internal_t* self)
{
    if (!self) return;
    face_feature_analyzer_free_internal_buffers(self);
    tez_free_aligned(self->extracted_feature.feature);
    tez_free(self);
}

// Returns 2106 * 16 * 2 = 67392 bytes, to be released with tez_free_aligned rather than tez_free.
uint8_t* face_feature_analyzer_malloc_internal_feature(const face_feature_analyzer_internal_t*)
{
    return (uint8_t*)tez_malloc_aligned(FEATURE_SIZE, 2);
}

// Clears distances, votes and marks of the first n slots, so that nothing from an earlier
// comparison is left in them. n is cut to the allocated size, and n <= 0 changes nothing.
void init_distance_info(face_feature_analyzer_internal_t* self, int32_t n)
{
    if (!self) {
        TEZ_LOG_EXCEPTION(tez_err_invalid_argument);
        return;
    }
    if (!self->dist0 || !self->vote || !self->mask) {
        TEZ_LOG_EXCEPTION(tez_err_invalid_status);
        return;
    }
    if (n > self->num_max_db) n = self->num_max_db;
    if (n <= 0) return;
    std::memset(self->dist0[0], 0, sizeof(int32_t) * FR_GF_KEY_POINT_SIZE * size_t(n));
    std::memset(self->vote, 0, sizeof(uint16_t) * n);
    // Whole bytes are cleared, so up to 7 marks past slot n go as well.
    std::memset(self->mask, 0, div_ceil(n, 8));
}

// Clears all slots and the extracted feature, allocating the buffer if there is none or the
// recorded size differs.
tez_err face_feature_analyzer_reset(face_feature_analyzer_internal_t* self)
{
    if (!self) TEZ_RAISE(tez_err_invalid_argument);
    init_distance_info(self, self->num_max_db);
    if (!self->extracted_feature.feature || self->feature_size != FEATURE_SIZE) {
        tez_free_aligned(self->extracted_feature.feature);
        self->feature_size = FEATURE_SIZE;
        // A failed allocation leaves the pointer null, and the next extraction then tries again.
        TEZ_CHECK_ALLOC(self->extracted_feature.feature = (uint8_t *)face_feature_analyzer_malloc_internal_feature(self));
    }
    std::memset(self->extracted_feature.feature, 0, FEATURE_SIZE);
    return tez_success;
}

// The result points into the record, and the next extraction overwrites the feature behind it. Its
// feature pointer is null until a reset or an extraction has allocated the buffer.
face_feature_extracted_t* face_feature_analyzer_get_extracted_feature(face_feature_analyzer_internal_t* self)
{
    return self ? &self->extracted_feature : nullptr;
}

// A null record gives the error code in place of a size, so check the result before using it as a
// length.
int32_t face_feature_analyzer_get_feature_size(const face_feature_analyzer_internal_t* self)
{
    return self ? self->feature_size : int32_t(tez_err_invalid_argument);
}

int64_t face_feature_analyzer_get_latest_feature_id(const face_feature_analyzer_internal_t* self)
{
    return self ? self->latest_feature_id : int64_t(tez_err_invalid_argument);
}

// out needs room for 2106 * 16 = 33696 values, which is again FEATURE_SIZE bytes.
void unpack_feature(const uint8_t* feature, int16_t* out)
{
    for (int32_t k = 0; k < FR_GF_KEY_POINT_SIZE; ++k) load_descriptor(feature, k, out + k * FR_DESCRIPTOR_LENGTH);
}

// Each quadrant yields the signed and the absolute weighted sum of both gradients. Gradients of +3
// and -3 cancel to 0 in the signed sum but give 6 in the absolute one, which separates texture
// from a flat area. k must lie in 0 to 2105, and both frames must be iEW wide.
void get_descriptor(const float* weights, const float* gx, const float* gy, int32_t face_w, int32_t face_h,
                    int32_t k, int16_t* out)
{
    (void)face_w;
    (void)face_h;
    const int32_t x = key_point_x(k), y = key_point_y(k);
    float S[16];
    for (int32_t q = 0; q < 4; ++q) {
        float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f;
        const int32_t r0 = (q / 2) * 8, c0 = (q % 2) * 8;
        for (int32_t rr = 0; rr < 8; ++rr) {
            const int32_t at = (y + r0 + rr) * iEW + x + c0;
            for (int32_t cc = 0; cc < 8; ++cc) {
                const float w = weights[q * 64 + rr * 8 + cc];
                const float wx = w * gx[at + cc], wy = w * gy[at + cc];
                s1 += wx;
                s2 += std::fabs(wx);
                s3 += wy;
                s4 += std::fabs(wy);
            }
        }
        S[4 * q] = s1;
        S[4 * q + 1] = s2;
        S[4 * q + 2] = s3;
        S[4 * q + 3] = s4;
    }
    float sq = 0.0f;
    for (float s : S) sq += s * s;
    // One length over all 16 sums removes the contrast but keeps the proportions between
    // quadrants. The small addend prevents a division by zero; a flat window gives 16 zeros.
    const float n = sqrtf(sq) + 0.001f;
    // If only S[0] and S[1] are nonzero, both 100, the length is about 141.42 and both values
    // become 2895.
    for (int32_t i = 0; i < 16; ++i) out[i] = to_descriptor_value(S[i] / n * 4095.0f);
}

// Writes FEATURE_SIZE bytes to out and returns that count, or an error code if a working buffer
// cannot be allocated. The weights and gradient frames are computed once and shared by all key
// points.
int32_t get_descriptors(const uint8_t* face, uint8_t* out)
{
    float* pfPCCs;
    float* pfXGs;
    float* pfYGs;
    TEZ_CHECK_ALLOC(pfPCCs = (float*)tez_malloc_aligned(kWindow*kWindow*sizeof(float), 16));
    if (!(pfXGs = (float*)tez_malloc_aligned(iEW*iEH*sizeof(float), 16))) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "pfXGs = (float*)tez_malloc_aligned(iEW*iEH*sizeof(float), 16)");
        tez_free_aligned(pfPCCs);
        return tez_err_nomem;
    }
    if (!(pfYGs = (float*)tez_malloc_aligned(iEW*iEH*sizeof(float), 16))) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "pfYGs = (float*)tez_malloc_aligned(iEW*iEH*sizeof(float), 16)");
        tez_free_aligned(pfXGs);
        tez_free_aligned(pfPCCs);
        return tez_err_nomem;
    }
    fill_window_weights(pfPCCs);
    compute_gradient_frames(face, pfXGs, pfYGs);
    uint8_t* dst = out;
    for (int32_t k = 0; k < FR_GF_KEY_POINT_SIZE; ++k) {
        // A skip would not advance dst, and every later descriptor would move forward one place,
        // while load_descriptor finds descriptors by k.
        if (key_point_index(k) == -1) continue;
        int16_t d[FR_DESCRIPTOR_LENGTH];
        get_descriptor(pfPCCs, pfXGs, pfYGs, FACE_GF_WIDTH, FACE_GF_HEIGHT, key_point_index(k), d);
        // Little-endian whatever the host.
        for (int32_t i = 0; i < FR_DESCRIPTOR_LENGTH; ++i) {
            *dst++ = uint8_t(uint16_t(d[i]) & 0xFF);
            *dst++ = uint8_t(uint16_t(d[i]) >> 8);
        }
    }
    tez_free_aligned(pfYGs);
    tez_free_aligned(pfXGs);
    tez_free_aligned(pfPCCs);
    return FEATURE_SIZE;
}

int32_t face_feature_analyzer_extract_feature(face_feature_analyzer_internal_t* self,
                                              const face_normalizer_result_t* face)
{
    // The gradient code reads a fixed FACE_GF_WIDTH x FACE_GF_HEIGHT block without checks of its
    // own, so other sizes must be refused here.
    if (!self || !face || !face->normalized_face || face->width != FACE_GF_WIDTH || face->height != FACE_GF_HEIGHT)
        TEZ_RAISE(tez_err_invalid_argument);
    if (!self->extracted_feature.feature)
        TEZ_CHECK_ALLOC(self->extracted_feature.feature = (uint8_t *)face_feature_analyzer_malloc_internal_feature(self));
    // The result is FEATURE_SIZE or the error code of get_descriptors, passed on to the caller
    // unchanged.
    const int32_t written = get_descriptors(face->normalized_face, self->extracted_feature.feature);
    self->extracted_feature.timestamp = uint32_t(tez_time(nullptr));
    return written;
}
