// The montage engine: the two loaded photos and the run pipeline (search
// regions, weight map, crop, boundary cut, blending).
#ifndef TEZ_IMAGE_MONTAGE_ENGINE_H
#define TEZ_IMAGE_MONTAGE_ENGINE_H

#include <cstdint>

#include "image_montage/image_montage_types.h"
#include "tez.h"

constexpr int32_t kDefaultSearchRegionMargin = 20;

struct image_montage_t {
    tez_config config;
    int32_t search_region_margin;
    image_handle_t* main_im;
    image_handle_t* sub_im;
    int32_t main_loaded;
    int32_t sub_loaded;
};

struct image_montage_parameters_t {
    int32_t search_region_margin;
};

// Null when an allocation fails.
image_montage_t* image_montage_create(const tez_config* config);
void image_montage_destroy(image_montage_t* self);
tez_err image_montage_reset(image_montage_t* self);
tez_err image_montage_get_parameters(image_montage_t* self, image_montage_parameters_t* params);
tez_err image_montage_set_parameters(image_montage_t* self, const image_montage_parameters_t* params);
tez_err image_montage_set_main_image(image_montage_t* self, const uint8_t* data, int32_t width, int32_t height,
                                     int32_t stride, uint32_t size, const tez_rect* objects, int32_t num_objects,
                                     int32_t rotation);
tez_err image_montage_set_sub_image(image_montage_t* self, const uint8_t* data, int32_t width, int32_t height,
                                    int32_t stride, uint32_t size, const tez_rect* objects, int32_t num_objects);
// `out` gets the result pixels (a block of the main image's size) and geometry.
tez_err image_montage_run(image_montage_t* self, int32_t idx_on_main, int32_t idx_on_sub, tez_image* out);

void clear_image_handle(image_handle_t* im);
// The face rectangle grown by `margin` percent on each side, clipped to the
// image; right and bottom inclusive.
tez_rect compute_search_region(const tez_rect* face, int32_t width, int32_t height, int32_t margin);
tez_err resize_cropped_image(image_handle_t* crop, const image_handle_t* sub, const tez_rect* region);
// Marks the other faces of both photos in the main search region; `weight`
// holds w x h zeroed entries.
void fill_weight_map(WeightInfo* weight, const image_handle_t* main_im, const tez_rect* main_region,
                     int32_t idx_on_main, const image_handle_t* sub_im, const tez_rect* sub_region, int32_t idx_on_sub);

#endif
