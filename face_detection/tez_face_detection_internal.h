// The face detection handle behind the public record.
#ifndef TEZ_FACE_DETECTION_TEZ_FACE_DETECTION_INTERNAL_H
#define TEZ_FACE_DETECTION_TEZ_FACE_DETECTION_INTERNAL_H

#include "face_detection/face_detector.h"
#include "tez.h"

struct tez_face_detection_internal_t {
    tez_face_detection pub;  // first: the handle points here
    face_detector_t* fd;
    face_detector_result_t result;   // filled by every run
    tez_image preview_image;         // gray view of the current preview frame
    tez_image preview_image_buffer;  // gray conversion, kept from frame to frame
    int32_t preview_width;           // last preview size, 0 while unknown
    int32_t preview_height;
    tez_face_detection_parameters params;
};

// Pixels of the pyramid levels that one full search for faces of at least
// min_face_size visits in a width x height image; saturates at INT32_MAX.
int32_t calculate_TCP(int32_t width, int32_t height, int32_t min_face_size);

// The public confidence, 100 (best) to 50, of a cost-confidence 0 to 1024.
int32_t confidence_from_cost(uint32_t cost);

#endif
