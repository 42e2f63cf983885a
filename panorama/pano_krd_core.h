// The GPU stitching core: the runtime device, the panorama program and its
// kernels, and the memory the host shares with the GPU for the projected
// frames, their half-size copies and their luma profiles.
#ifndef TEZ_PANORAMA_PANO_KRD_CORE_H
#define TEZ_PANORAMA_PANO_KRD_CORE_H

#include <stdint.h>

#include "foundation/kx_runtime.h"
#include "panorama/pano_codes.h"
#include "tez.h"

struct pano_shift_t {
    int32_t dx, dy;
};

struct pano_krd_seam_t {
    int32_t* positions;
    int32_t count;
};

struct PanoCore {
    uint8_t kernels_ready;
    tez_image projected[2];  // NV12 at the device's pitch, 4096-aligned
    tez_image half[2];       // gray, half size
    pano_shift_t shifts[2];
    int32_t cur, prev;
    pano_krd_seam_t seams[2];
    int32_t proj_width, proj_height, seam_margin;
    int32_t cancel;
    tez_image canvas;
    KxDevice* device;
    KxProgram* program;
    KxQueue* queue;
    KxSurface2DUP* input_surface;
    KxIndex* input_index;
    KxSurface2DUP* projected_surfaces[2];
    KxIndex* projected_indices[2];
    KxSurface2DUP* half_surfaces[2];
    KxIndex* half_indices[2];
    KxSampler* projection_sampler;
    KxSampler* resize_sampler;
    KxThreadSpace* projection_space;
    KxTask* projection_task;
    KxKernel* projection_kernel;
    KxKernel* resize_kernel;
    KxKernel* hor_profile_kernel;
    KxKernel* vert_profile_kernel;
    KxKernel* align_kernel;
    uint8_t* profile_blocks[2];
    KxBufferUP* profile_buffers[2];
    KxIndex* profile_indices[2];
    int32_t canvas_x, canvas_y, valid_top, valid_bottom;
    tez_krd_context_t runtime;
};

// The candidates of a 1-D shift search over [lo, hi): at most 512, the step
// widened for longer ranges; a range of exactly 512 drops its first one.
void pano_krd_candidates(int32_t lo, int32_t hi, int32_t* start, int32_t* step, int32_t* count);

int32_t _panoKRDCreateDevice(PanoCore** out);
// The same with the runtime module of another file name (the tests' seam).
int32_t pano_krd_create_device_from(PanoCore** out, const char* runtime);
void _panoKRDDestroyContext(PanoCore* core);
void _panoKRDReleaseResources(PanoCore* core);
int32_t PanoCore_Prepare(PanoCore* core, int32_t direction, int32_t frame_width, int32_t frame_height);
int32_t _panoInitializeMemories(PanoCore* core, const tez_image* work);
int32_t _panoKRDRunHorizontalProfiler(PanoCore* core);
// The shift of the newest frame against the previous one, horizontal (into
// shift->dx) and then vertical (into shift->dy, over the columns both frames
// show at shift->dx). Each searches its fixed window (15 % to 55 % of the
// width; -10 % to +10 % of the height) and, given an expected shift (the
// caller's offset, normalised), the window around it that the CPU path
// searches as well: a frame is found where the caller placed it, and a shift
// inside the fixed window is found there as without one.
int32_t _panoKRDRun1DAlignment(PanoCore* core, pano_shift_t* shift, const pano_shift_t* expected);
int32_t _panoKRDRunVertical1DAlignment(PanoCore* core, pano_shift_t* shift, const pano_shift_t* expected);

// A rectangle of a gray image, the search region of a seam.
struct pano_krd_region_t {
    const tez_image* image;
    int32_t x, y, width, height;
};

// The per-frame step: projection, half-size gray, shift, seam and blend into
// the canvas (frame 0 fills the canvas's left part). `expected` is frame i's
// expected shift against frame i - 1 in normalised orientation (null: none).
// A frame that would reach past the canvas, or leave fewer than half its rows
// common to every frame, is not taken: PANO_ERR_TOO_MANY_FRAMES, and the
// capture so far is kept as it is.
int32_t PanoCore_AddInput(PanoCore* core, const tez_image* work, int32_t i, const pano_shift_t* expected);
int32_t _panoKRDPrepareSeamMasks(PanoCore* core);
int32_t _panoKRDFindSeam(int32_t* seam, const uint8_t* mask, const pano_krd_region_t* a, const pano_krd_region_t* b);
int32_t _panoKRDBlendIntoCanvas(PanoCore* core, const pano_krd_seam_t* seam, int32_t i);
// The canvas cropped to the rows every frame covers, handed to `out`.
int32_t _panoKRDCopyResult(PanoCore* core, int32_t n, tez_image* out);

#endif
