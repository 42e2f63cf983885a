// Codes, engine statuses, frame states and directions shared by both panorama
// engines, their cores and the PanoImg operations.
#ifndef TEZ_PANORAMA_PANO_CODES_H
#define TEZ_PANORAMA_PANO_CODES_H

#include "tez.h"

enum pano_code {
    PANO_OK = 0,
    PANO_ERR_FORMAT = -2,             // format not handled (also: the core's slot is in use)
    PANO_ERR_NULL = -3,               // a required pointer or pixel block is null
    PANO_ERR_ARGUMENT = -4,           // index, size or geometry out of range
    PANO_ERR_CANCELLED = -5,          // the cancel flag stopped the work
    PANO_ERR_STATUS = -7,             // engine or frame in the wrong state
    PANO_ERR_NOMEM = -8,              // allocation failed
    PANO_ERR_FRAME_STATE = -101,      // first frame missing, or a frame still in progress
    PANO_ERR_SYNTHESIS_PENDING = -102,
    PANO_ERR_TOO_MANY_FRAMES = -103,
    PANO_ERR_NO_FRAMES = -113,        // GPU engine: synthesis without a done frame
    PANO_ERR_CORE_NOT_PREPARED = -201,
    PANO_ERR_PREVIOUS_FRAME = -202,
    PANO_ERR_FRAME_NOT_READY = -203,
};

enum pano_status {
    PANO_STATUS_NONE = 0,
    PANO_STATUS_INIT = 1,
    PANO_STATUS_CAPTURING = 2,
    PANO_STATUS_CAPTURED = 3,
    PANO_STATUS_DONE = 4,
    PANO_STATUS_CANCELLED = 5,
    PANO_STATUS_FAILED = 6,
};

enum pano_frame_state {
    PANO_FRAME_EMPTY = 0,
    PANO_FRAME_QUEUED = 1,
    PANO_FRAME_PROCESSING = 2,
    PANO_FRAME_DONE = 3,
    PANO_FRAME_FAILED = 4,
    PANO_FRAME_CANCELLED = 5,
};

// Not yet known; PANO_DIR_RIGHT 1, PANO_DIR_LEFT 2, PANO_DIR_DOWN 3 and
// PANO_DIR_UP 4 are public (tez.h).
#define PANO_DIR_NONE 0

#endif
