// The GPU panorama class: the CPU class's parameters, counters, checks and
// cancellation, driving the GPU engine instead of the CPU one.
#ifndef TEZ_PANORAMA_PANORAMA_KRD_CLASS_H
#define TEZ_PANORAMA_PANORAMA_KRD_CLASS_H

#include "panorama/panorama_class.h"
#include "panorama/panorama_krd_engine.h"

class panorama_krd_t : public panorama_t {
public:
    TEZ_LOG_SCOPE(panorama_krd_t)

    explicit panorama_krd_t(const tez_config* config);
    ~panorama_krd_t() override;
    tez_err reset() override;
    int32_t detect_frame_to_stitch(const tez_image* image, tez_point* offset, int32_t* direction) override;
    tez_err stitch_one_image(const tez_image* image, const tez_point* offset) override;
    tez_err run(tez_image* output_image) override;
    tez_err set_parameters(const panorama_param_block_t* p) override;
    tez_err get_parameters(panorama_param_block_t* p) override;
    void set_direction(int32_t direction) override;
    int32_t get_direction() override;
    tez_err cancel_processes() override;
    bool has_engine() const override { return krd != nullptr && params != nullptr; }

protected:
    PanoramaEngine* krd = nullptr;
};

#endif
