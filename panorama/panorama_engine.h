// The CPU panorama engine: the state machine of one capture. It follows the
// preview stream to find the panning direction and the moments to capture,
// normalises the captured frames for the stitching core and has the core
// compose the panorama.
#ifndef TEZ_PANORAMA_PANORAMA_ENGINE_H
#define TEZ_PANORAMA_PANORAMA_ENGINE_H

#include <stdint.h>

#include "panorama/pano_core.h"

struct panorama_engine_t {
    PanoImg output;
    int32_t direction;
    int32_t offset_x, offset_y;  // camera movement since the last capture decision, preview pixels
    int32_t status;
    panorama_core_t* core;
    int32_t num_frames;
    PanoImg frames[PANO_MAX_FRAMES];
    tez_point frame_offsets[PANO_MAX_FRAMES];
    uint8_t frame_present[PANO_MAX_FRAMES];
    int32_t frame_state[PANO_MAX_FRAMES];
    uint8_t* motion_prev;
    uint8_t* motion_cur;
    int32_t max_images;
    float overlap;
    float tolerance;
    int32_t frame_width, frame_height;
    float motion_scale;
    int32_t motion_width, motion_height;
    int32_t direction_threshold;
    int32_t capture_dx, capture_dy;
    int32_t tolerance_dx, tolerance_dy;
    uint8_t cancel;
    uint8_t* output_block;
};

int32_t panorama_engine_create(panorama_engine_t** out);
int32_t panorama_engine_init(panorama_engine_t* pe);
void panorama_engine_destroy(panorama_engine_t* pe);
int32_t panorama_engine_start(panorama_engine_t* pe, const PanoImg* frame);
int32_t panorama_engine_process_frame(panorama_engine_t* pe, const PanoImg* frame);
int32_t panorama_engine_stitch_frame(panorama_engine_t* pe, const PanoImg* frame, int32_t index, const tez_point* offset);
int32_t _panorama_engine_Addframe(panorama_engine_t* pe, const PanoImg* frame, int32_t slot);
int32_t panorama_engine_process_first_input(panorama_engine_t* pe, const PanoImg* frame);
int32_t panorama_engine_process_input(panorama_engine_t* pe, const PanoImg* frame, int32_t index);
int32_t panorama_engine_finish_capture(panorama_engine_t* pe);
int32_t panorama_engine_process_synthesis(panorama_engine_t* pe);

#endif
