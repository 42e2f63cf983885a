// The GPU skin smoother: its context of runtime objects, its frame records and
// the frame pipelines that run on the GPU media-compute runtime. Operations
// return 0 on success and a negative status on failure (a positive runtime
// result is logged and passed on); failures are logged as plain error lines.
#ifndef TEZ_SKIN_SMOOTHING_KRD_SKINSMOOTHER_H
#define TEZ_SKIN_SMOOTHING_KRD_SKINSMOOTHER_H

#include <stdint.h>

#include "foundation/kx_runtime.h"
#include "tez.h"

// A plane image: three-channel frames (interleaved R, G, B) or one-channel maps.
struct krd_image_t {
    int32_t height;
    int32_t width;
    int32_t channels;
    int32_t pitch;         // bytes per row
    int32_t element_size;  // bytes per channel sample; always 1
    uint32_t channel_offset[3];
    uint8_t* data;
    uint8_t* allocation;  // the block to free: the same block as data
};

// A preview frame: luma plane, then the interleaved chroma plane.
struct krd_nv12_image_t {
    int32_t format;  // 0 NV12, 1 NV21, 2 one 8-bit plane
    int32_t width;
    int32_t height;
    int32_t chroma_width;
    int32_t chroma_height;
    int32_t pitch;  // bytes per row of both planes
    uint32_t y_offset;
    uint32_t u_offset;
    uint32_t v_offset;
    uint32_t y_size;
    uint32_t uv_size;
    uint32_t total_size;
    uint8_t* data;
};

struct krd_skinsmoother_params_t {
    uint32_t mode;            // 0 preview (NV12), 1 image (three channels)
    uint32_t skinmap_method;  // 0 full, 1 half, 2 quarter, 3 quarter enlarged on the GPU, 4 video enhancer
    uint32_t filter_on_gpu;
    uint32_t blend_on_gpu;
    uint32_t blend_mode;  // 2 blend by the skin map, 0 show the skin map, else no blend
    uint8_t gpu_enabled;
    uint32_t ready;
};

constexpr int kKrdQuvoSurfaces = 6;

struct krd_skinsmoother_t {
    KxDevice* device;
    const uint8_t* program_data;
    KxProgram* program;
    KxQueue* queue;
    KxKernel* scaler_kernel;
    KxSampler* scaler_sampler;
    KxKernel* kernel_vertical_fwd;
    KxKernel* kernel_vertical_bwd;
    KxKernel* kernel_horizontal_fwd;
    KxKernel* kernel_horizontal_bwd;
    KxKernel* kernel_vertical_fwd_bwd;
    KxKernel* kernel_blender;
    KxThreadSpace* thread_space;
    KxThreadSpace* thread_space_vertical;
    KxThreadSpace* thread_space_horizontal_fwd;
    KxThreadSpace* thread_space_horizontal_bwd;
    KxTask* task;
    KxSurface2DUP* surface_in;
    KxSurface2DUP* surface_out;
    KxSurface2D* surface_y;
    KxSurface2D* surface_uv;
    KxSurface2D* surface_y_t;
    KxSurface2D* surface_uv_t;
    KxSurface2D* surface_rgb;
    KxSurface2D* surface_rgb_t;
    krd_image_t* skinmap;
    KxSurface2DUP* surface_skinmap;
    KxSurface2D* surface_quarter;
    uint8_t* quvo_buffer;
    KxSurface2D* quvo_surface[kKrdQuvoSurfaces];
    KxQuvo* quvo;
    uint32_t thread_space_width;
    uint32_t thread_space_height;
    uint32_t thread_count;
    KxEvent* event_vertical;
    KxEvent* event_horizontal_fwd;
    KxEvent* event_horizontal_bwd;
    tez_krd_context_t loader;
};

// The module's folder in its runtime-call lines, as the repository names it.
#define KRD_SKINSMOOTHER_SOURCE "skin_smoothing/src/krd_skinsmoother"

// Logs "Invalid KX call at <source>:<line>. Error <result>: " for a non-zero result.
void krd_skinsmoother_log_kx_failure(int line, int result);

// Runtime module file loaded by create_device; null loads the runtime by its
// own name. Only tests point it elsewhere (to show a missing runtime).
extern const char* krd_skinsmoother_runtime_file;

// Context and device resources.
int32_t krd_skinsmoother_create_device(krd_skinsmoother_t* ctx);
int32_t krd_skinsmoother_create_kernels(krd_skinsmoother_t* ctx, krd_skinsmoother_params_t params);
void krd_skinsmoother_destroy_kernels(krd_skinsmoother_t** ctx);
int32_t krd_skinsmoother_init_resources(int32_t width, int32_t height, int32_t pitch, uint8_t* input_data,
                                        uint8_t* output_data, krd_skinsmoother_t* ctx,
                                        krd_skinsmoother_params_t params);
void krd_skinsmoother_destroy_surfaces(krd_skinsmoother_params_t params, krd_skinsmoother_t** ctx);
void krd_skinsmoother_destroy_threadspaces(krd_skinsmoother_t** ctx);
void krd_skinsmoother_disable_upscaling(krd_skinsmoother_t** ctx);
void krd_skinsmoother_destroy_skinmap(krd_skinsmoother_t** ctx, KxDevice* device);
void krd_skinsmoother_destroy_detection(krd_skinsmoother_t* ctx, krd_skinsmoother_params_t params);
int32_t krd_image_create(krd_image_t* rec, int32_t height, int32_t width, int32_t channels, int32_t element_size,
                         const uint32_t* channel_offsets, KxDevice* device);
int32_t krd_nv12_image_create(krd_nv12_image_t* rec, int32_t width, int32_t height, int32_t format,
                              KxDevice* device);
void krd_image_clear(krd_image_t* rec);
int32_t krd_nv12_image_clear(krd_nv12_image_t* rec);
// Frees a record's block with the free that matches how it was made.
void krd_image_free(krd_image_t* rec, bool aligned);
void krd_nv12_image_free(krd_nv12_image_t* rec, bool aligned);

// Frame pipelines and their GPU passes.
int32_t krd_skinsmoother_run_preview(const krd_nv12_image_t* input, int32_t strength, int32_t half_resolution,
                                     krd_nv12_image_t* output, krd_skinsmoother_t* ctx,
                                     krd_skinsmoother_params_t* params);
int32_t krd_skinsmoother_run_image(const krd_image_t* input, int32_t strength, int32_t unused,
                                   krd_image_t* output, krd_skinsmoother_t* ctx, krd_skinsmoother_params_t* params);
int32_t krd_skinsmoother_filter_preview_gpu(const krd_nv12_image_t* input, const krd_nv12_image_t* unused,
                                            float sigma_s, float sigma_r, krd_skinsmoother_t* ctx);
int32_t krd_skinsmoother_filter_image_gpu(const krd_image_t* input, float sigma_s, float sigma_r,
                                          krd_skinsmoother_t* ctx);
void krd_skinsmoother_upscale_gpu(const krd_image_t* quarter_map, krd_skinsmoother_t* ctx);
int32_t krd_skinsmoother_blend_preview_gpu(krd_skinsmoother_t* ctx);
int32_t krd_skinsmoother_blend_image_gpu(krd_skinsmoother_t* ctx);

// Skin-map builders.
void krd_skinsmoother_skinmap_preview_full(const krd_nv12_image_t* frame, int32_t radius, krd_image_t* skin_map);
int32_t krd_skinsmoother_skinmap_preview_half(const krd_nv12_image_t* frame, int32_t radius,
                                              krd_image_t* skin_map);
int32_t krd_skinsmoother_skinmap_preview_quarter(const krd_nv12_image_t* frame, int32_t radius,
                                                 krd_skinsmoother_t* ctx, krd_skinsmoother_params_t* params);
int32_t krd_skinsmoother_skinmap_image_half(const krd_image_t* frame, int32_t radius, krd_image_t* skin_map);
int32_t krd_skinsmoother_skinmap_image_quarter(const krd_image_t* frame, int32_t radius, krd_skinsmoother_t* ctx,
                                               krd_skinsmoother_params_t* params);
int32_t krd_skinsmoother_skinmap_preview_quvo(const krd_nv12_image_t* frame, krd_skinsmoother_t* ctx);
// The video enhancer's read-back luma as skin weights (run_preview's step).
void krd_skinsmoother_skinmap_from_quvo(const krd_nv12_image_t* frame, krd_skinsmoother_t* ctx);
int32_t krd_skinsmoother_box_filter(const krd_image_t* src, int32_t radius, krd_image_t* dst);
int32_t krd_skinsmoother_upsize_by_4(const krd_image_t* quarter_map, krd_image_t* skin_map);

// Half-resolution NV12 filtering.
int32_t krd_skinsmoother_filter_preview_half(const krd_nv12_image_t* input, const krd_nv12_image_t* unused,
                                             float sigma_s, float sigma_r, krd_nv12_image_t* result);
int32_t krd_skinsmoother_downsize_nv12_by_2(const krd_nv12_image_t* src, krd_nv12_image_t* dst);
int32_t krd_skinsmoother_upsize_residual_by_2(const krd_nv12_image_t* src, krd_nv12_image_t* dst);

#endif
