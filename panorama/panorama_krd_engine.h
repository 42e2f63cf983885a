// The GPU panorama engine: the GPU twin of the CPU engine. It works on NV12
// tez_image records, turns every captured frame so that the panorama grows
// to the right, and has the GPU core join it into the canvas.
#ifndef TEZ_PANORAMA_PANORAMA_KRD_ENGINE_H
#define TEZ_PANORAMA_PANORAMA_KRD_ENGINE_H

#include <stdint.h>

#include "panorama/pano_krd_core.h"

struct PanoramaEngine {
    tez_image output;
    int32_t direction;
    int32_t offset_x, offset_y;
    int32_t status;
    PanoCore* core;
    int32_t num_frames;
    tez_image frames[10];
    tez_point frame_offsets[10];
    uint8_t frame_present[10];
    int32_t frame_state[10];
    tez_image work;  // the frame in normalised orientation, at the device's pitch
    uint8_t* motion_prev;
    uint8_t* motion_cur;
    int32_t max_images;
    float overlap;
    float tolerance;
    uint8_t strict;
    int32_t frame_width, frame_height;
    float motion_scale;
    int32_t motion_width, motion_height;
    int32_t direction_threshold;
    int32_t capture_dx, capture_dy;
    int32_t tolerance_dx, tolerance_dy;
    uint8_t cancel;
};

int32_t PanoramaEngine_Create(PanoramaEngine** out);
int32_t PanoramaEngine_Init(PanoramaEngine* pe);
void PanoramaEngine_Destroy(PanoramaEngine* pe);
int32_t PanoramaEngine_Start(PanoramaEngine* pe, const tez_image* first);
int32_t PanoramaEngine_ProcessFrame(PanoramaEngine* pe, const tez_image* preview);
int32_t PanoramaEngine_StitchFrame(PanoramaEngine* pe, const tez_image* frame, int32_t i, const tez_point* offset);
int32_t PanoramaEngine_ProcessSynthesis(PanoramaEngine* pe);
int32_t _PanoramaEngine_Addframe(PanoramaEngine* pe, const tez_image* frame, int32_t i);
int32_t PanoramaEngine_ProcessFirstInput(PanoramaEngine* pe, const tez_image* frame);
int32_t PanoramaEngine_ProcessInput(PanoramaEngine* pe, const tez_image* frame, int32_t i);

#endif
