// The GPU skin smoothing engine: every frame goes through the GPU skin
// smoother on the GPU media-compute runtime; of the base engine it uses only
// the strength.
#ifndef TEZ_SKIN_SMOOTHING_SKIN_SMOOTHING_KRD_H
#define TEZ_SKIN_SMOOTHING_SKIN_SMOOTHING_KRD_H

#include "skin_smoothing/skin_smoothing.h"
#include "skin_smoothing/src/krd_skinsmoother/krd_skinsmoother.h"

class skin_smoothing_krd_t : public skin_smoothing_t {
public:
    TEZ_LOG_SCOPE(skin_smoothing_krd_t)

    explicit skin_smoothing_krd_t(const tez_config* config);
    ~skin_smoothing_krd_t() override;
    tez_err reset() override;
    tez_err run(const tez_image* input_image, int32_t num_rois, const tez_rect* rois,
                tez_image* result_image) override;

    tez_err prepare_krd_context_with_size_preview(int32_t width, int32_t height);
    tez_err prepare_krd_context_with_size_image(int32_t width, int32_t height);
    tez_err release_krd_context();

    // For the tests: the GPU context and its configuration.
    const krd_skinsmoother_t* context() const { return krd_context; }
    const krd_skinsmoother_params_t* params() const { return krd_params; }

private:
    // Kernels of the frame kind (mode 0 NV12, 1 RGBA32); false when they cannot be made.
    bool set_up_kernels(uint32_t mode);
    void destroy_kernels_and_task();
    // The two frame kinds of run, whose failures are logged as `site`, the run.
    tez_err run_nv12(tez_log_site site, const tez_image* input_image, int32_t strength, tez_image* result_image);
    tez_err run_rgba32(tez_log_site site, const tez_image* input_image, int32_t strength, tez_image* result_image);

    krd_skinsmoother_t* krd_context = nullptr;
    krd_skinsmoother_params_t* krd_params = nullptr;
    krd_nv12_image_t preview_input{};
    krd_nv12_image_t preview_output{};
    krd_image_t image_input{};
    krd_image_t image_output{};
};

#endif
