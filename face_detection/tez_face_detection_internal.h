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

#endif
