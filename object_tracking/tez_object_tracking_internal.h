// The object tracking handle record behind tez_object_tracking.
#ifndef TEZ_OBJECT_TRACKING_INTERNAL_H
#define TEZ_OBJECT_TRACKING_INTERNAL_H

#include "object_tracking/gotrack.h"
#include "tez.h"

enum { TEZ_OBJECT_TRACKING_MAX_OBJECTS = 30 };

// The handle points to it; its public part comes first.
struct tez_object_tracking_internal {
    tez_object_tracking pub;
    GOTrack_t* trackers[TEZ_OBJECT_TRACKING_MAX_OBJECTS];
    int32_t ids[TEZ_OBJECT_TRACKING_MAX_OBJECTS];  // slot for slot with trackers
    int32_t max_num_objects;
    int32_t count;  // slots 0 .. count - 1 are in use, the others null and 0
};

#endif
