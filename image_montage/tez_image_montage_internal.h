// The image montage handle behind the public record.
#ifndef TEZ_IMAGE_MONTAGE_TEZ_IMAGE_MONTAGE_INTERNAL_H
#define TEZ_IMAGE_MONTAGE_TEZ_IMAGE_MONTAGE_INTERNAL_H

#include "image_montage/image_montage_engine.h"
#include "tez.h"

struct tez_image_montage_internal_t {
    tez_image_montage pub;  // first: the handle points here
    int32_t search_region_margin;
    image_montage_t* image_montage;
    tez_image* internal_results;  // the last result's pixels until they are copied out
};

#endif
