// The panorama classes behind a handle: the CPU class drives the CPU engine,
// translates tez_image records, maps engine codes to tez_err and cancels
// work in progress.
#ifndef TEZ_PANORAMA_PANORAMA_CLASS_H
#define TEZ_PANORAMA_PANORAMA_CLASS_H

#include <stdint.h>

#include "foundation/tez_internal.h"
#include "panorama/panorama_engine.h"
#include "tez.h"

// The class's copy of the parameters.
struct panorama_param_block_t {
    int32_t flag;  // always 0
    int32_t max_images;
    int32_t overlapping_ratio;
    int32_t direction;
};

// Engine code to tez_err.
tez_err panorama_convert_error(int32_t code);

// A preview or captured frame as a record sharing the image's pixels;
// tez_err_invalid_argument for an image the library cannot read.
tez_err panorama_image_to_pano(const tez_image* image, PanoImg* out);

class panorama_t {
public:
    TEZ_LOG_SCOPE(panorama_t)

    panorama_t(const tez_config* config);
    virtual ~panorama_t();
    virtual tez_err reset();
    virtual int32_t detect_frame_to_stitch(const tez_image* image, tez_point* offset, int32_t* direction);
    virtual tez_err stitch_one_image(const tez_image* image, const tez_point* offset);
    virtual tez_err run(tez_image* output_image);
    virtual tez_err set_parameters(const panorama_param_block_t* p);
    virtual tez_err get_parameters(panorama_param_block_t* p);
    virtual void set_direction(int32_t direction);
    virtual int32_t get_direction();
    virtual tez_err cancel_processes();

    virtual bool has_engine() const { return engine != nullptr; }

protected:
    panorama_engine_t* engine = nullptr;
    tez_config* config = nullptr;
    panorama_param_block_t* params = nullptr;
    int32_t frames_detected = 0;
    int32_t frames_stitched = 0;

private:
    void apply_ratio(int32_t ratio);
};

#endif
