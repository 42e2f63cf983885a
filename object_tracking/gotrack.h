// GOTrack: one caller-chosen box followed through NV12 frames by mean shift on
// kernel-weighted 4096-bin YUV histograms, with three trial scales per frame,
// constant-acceleration prediction and a pool of appearance models.
#ifndef TEZ_OBJECT_TRACKING_GOTRACK_H
#define TEZ_OBJECT_TRACKING_GOTRACK_H

#include <cstdint>

#include "foundation/tez_simd.h"

enum {
    GOTRACK_BINS = 4096,
    GOTRACK_MAX_MODELS = 10,
    GOTRACK_CONTEXTS = 4,
};

// One tracked object. Allocated zeroed by its owner, which also frees it after
// GOTrack_Release; the tracker itself owns only its kernel array.
struct GOTrack_t {
    float models[GOTRACK_MAX_MODELS][GOTRACK_BINS];  // model 0: the caller's box, never replaced
    float candidate_hist[GOTRACK_BINS];
    float context_hists[GOTRACK_CONTEXTS][GOTRACK_BINS];
    float predicted_hist[GOTRACK_BINS];
    float current_hist[GOTRACK_BINS];
    int32_t model_index;
    int32_t model_count;
    float* kernel;          // kernel_w x kernel_h weights, row-major; null after a failed rebuild
    uint16_t* kernel_bins;  // in the kernel's block: each pixel's bin in the last histogram
    float kernel_sum;
    int32_t kernel_w, kernel_h;
    float box[4];           // x, y, w, h
    float scale;            // box size relative to the initial box
    uint16_t hist_bins[GOTRACK_BINS];  // the nonzero bins of the histogram computed last
    int32_t hist_bin_count;
    int32_t tracked;
    int32_t frame_count;
    int32_t lost_count;
    int32_t image_width, image_height;
    float context_boxes[GOTRACK_CONTEXTS][4];
    float converged_boxes[GOTRACK_CONTEXTS][4];
    int32_t returned_count, missed_count;
    float model_similarity[GOTRACK_MAX_MODELS][GOTRACK_MAX_MODELS];
    float centres[3][2];    // newest first
    int32_t no_learn;
};

// A frame as the tracker reads it: NV12, luma rows `stride` bytes apart, the
// interleaved U, V plane at stride * height. The caller guarantees the block
// covers every byte of both planes.
struct GOTrack_Frame {
    const uint8_t* data;
    int32_t width, height, stride;
};

// 0, or -1 when the kernel cannot be allocated. The box must lie inside the
// frame, w and h at least 1, the frame at least 2 x 2.
int32_t GOTrack_Init(GOTrack_t* tracker, const uint8_t* data, int32_t width, int32_t height, int32_t stride,
                     int32_t x, int32_t y, int32_t w, int32_t h);
// One step on a frame of the size given to GOTrack_Init: 0 with the new box
// (truncated towards zero), or -1 with nothing written.
int32_t GOTrack_Track(GOTrack_t* tracker, const uint8_t* data, int32_t width, int32_t height, int32_t stride,
                      int32_t* x, int32_t* y, int32_t* w, int32_t* h);
// Frees the kernel; the record itself stays the owner's.
void GOTrack_Release(GOTrack_t* tracker);

// The step's parts, exposed for the tests.
bool GOTrack_BuildKernel(GOTrack_t* tracker, int32_t bw, int32_t bh);
bool GOTrack_Histogram(GOTrack_t* tracker, const GOTrack_Frame& frame, int32_t bx, int32_t by,
                       float* hist);
float GOTrack_MeanShift(GOTrack_t* tracker, const GOTrack_Frame& frame, const float start[4], float result[4]);
void GOTrack_GetContextBoxes(GOTrack_t* tracker);
void GOTrack_ClampBox(const GOTrack_t* tracker, float box[4]);
void GOTrack_ClampBoxInt(const GOTrack_t* tracker, int32_t box[4]);
void GOTrack_SelectModel(GOTrack_t* tracker, const GOTrack_Frame& frame);
int32_t GOTrack_CheckStability(GOTrack_t* tracker, const GOTrack_Frame& frame);
int32_t getRemovalIdx(GOTrack_t* tracker);

// Bhattacharyya coefficient of two 4096-bin histograms, summed in four lanes.
float GOTrack_Bhattacharyya_scalar(const float* p, const float* q);
#if TEZ_HAVE_SSE2
float GOTrack_Bhattacharyya_sse2(const float* p, const float* q);
#endif
inline float GOTrack_Bhattacharyya(const float* p, const float* q) { return TEZ_KERNEL(GOTrack_Bhattacharyya)(p, q); }

#endif
