/* tez camera-vision library: the exported C interface. */
#ifndef TEZ_H
#define TEZ_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(TEZ_BUILDING_LIBRARY)
#    define TEZ_API __declspec(dllexport)
#  else
#    define TEZ_API __declspec(dllimport)
#  endif
#else
#  define TEZ_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ======================================================================
 * Shared types
 * ====================================================================== */

typedef enum tez_err {
    tez_success = 0,
    tez_err_general = -1,
    tez_err_not_supported = -2,
    tez_err_invalid_argument = -3,
    tez_err_out_of_bound = -4,
    tez_err_interrupted = -5,
    tez_err_invalid_status = -6,
    tez_err_nomem = -7,
    tez_err_database_full = -8,
    /* Widens the type to every i32, so codes without a name stay valid
     * values: face recognition and object tracking return -9 for an id that
     * is not found, which tez_err_to_string names "tez_err_unknown". */
    tez_err_range_min_ = INT32_MIN,
    tez_err_range_max_ = INT32_MAX
} tez_err;

typedef int32_t tez_bool;
#define tez_false 0
#define tez_true 1

typedef enum tez_image_format {
    tez_image_format_nv12 = 0,
    tez_image_format_yv12 = 1,
    tez_image_format_gray = 2,
    tez_image_format_rgba32 = 3,
    tez_image_format_yuy2 = 4,
    tez_image_format_nv21 = 5
} tez_image_format;

typedef struct tez_image {
    uint8_t* data;
    uint32_t size;     /* bytes of the pixel block */
    int32_t width;
    int32_t height;
    int32_t format;    /* a tez_image_format */
    int32_t stride;    /* bytes per row of the first plane */
    int32_t rotation;  /* orientation in degrees */
} tez_image;

typedef struct tez_point {
    int32_t x;
    int32_t y;
} tez_point;

/* right and bottom are exclusive */
typedef struct tez_rect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} tez_rect;

typedef struct tez_version {
    uint16_t major;
    uint16_t minor;
    uint16_t patch;
    uint16_t reserved;
    const char* description;
} tez_version;

typedef struct tez_version_variety {
    const tez_version* version;
    void* payload;
} tez_version_variety;

typedef int32_t (*tez_log_func)(const char* fmt, va_list args);

typedef struct tez_config {
    tez_version version;
    uint32_t gpu_supported;
    uint32_t target2_supported;
    uint32_t gpu_requested;
    uint32_t target2_requested;
    uint8_t reserved0[16];
    tez_log_func log_debug;
    tez_log_func log_error;
    tez_log_func log_warning;
    tez_log_func log_info;
    uint8_t reserved1[8];
} tez_config;

typedef struct tez_kalmanfilter1d32i {
    int32_t position;
    int32_t velocity;
    int32_t p00, p01, p10, p11;
    int32_t q00, q01, q10, q11;
    int32_t r;
} tez_kalmanfilter1d32i;

/* ======================================================================
 * Foundation: status names, logging, memory, platform shims
 * ====================================================================== */

/* The enumerator's name of 0 to -8 (such as "tez_err_invalid_argument");
 * "tez_err_unknown" for any other value, -9 included. */
TEZ_API const char* tez_err_to_string(int32_t err);

TEZ_API int32_t tez_log_debug(const char* fmt, ...);
TEZ_API int32_t tez_log_info(const char* fmt, ...);
TEZ_API int32_t tez_log_warning(const char* fmt, ...);
TEZ_API int32_t tez_log_error(const char* fmt, ...);
TEZ_API void tez_log_enable(void);
TEZ_API void tez_log_disable(void);
TEZ_API void tez_log_set_external_debug(tez_log_func callback);
TEZ_API void tez_log_set_external_info(tez_log_func callback);
TEZ_API void tez_log_set_external_warning(tez_log_func callback);
TEZ_API void tez_log_set_external_error(tez_log_func callback);
TEZ_API tez_err tez_log_set_externals_from_config(const tez_config* config);
TEZ_API void tez_log_dump(int32_t tag, const void* data, int32_t size);
TEZ_API void tez_log_print_library_information(void);

TEZ_API void* tez_malloc(size_t size);
TEZ_API void* tez_calloc(size_t count, size_t size);
TEZ_API void* tez_realloc(void* ptr, size_t size);
TEZ_API void tez_free(void* ptr);
TEZ_API void* tez_malloc_aligned(size_t size, size_t alignment);
TEZ_API void* tez_calloc_aligned(size_t count, size_t size, size_t alignment);
TEZ_API void tez_free_aligned(void* ptr);

TEZ_API void* tez_memcpy_s(void* dst, size_t dst_size, const void* src, size_t count);
TEZ_API char* tez_strncpy_s(char* dst, size_t dst_size, const char* src, size_t count);
TEZ_API int32_t tez_platform_vsnprintf(char* buf, size_t size, const char* fmt, va_list args);
TEZ_API int32_t tez_platform_snprintf(char* buf, size_t size, const char* fmt, ...);
TEZ_API int64_t tez_time(int64_t* out);

TEZ_API void* tez_platform_dlopen(const char* filename);
TEZ_API void* tez_platform_dlsym(void* library, const char* name);
TEZ_API void tez_platform_dlclose(void* library);
TEZ_API void tez_platform_sleep(uint32_t milliseconds);
TEZ_API int32_t tez_platform_log_debug(const char* text);
TEZ_API int32_t tez_platform_log_info(const char* text);
TEZ_API int32_t tez_platform_log_warning(const char* text);
TEZ_API int32_t tez_platform_log_error(const char* text);
TEZ_API int32_t tez_platform_log_dump(const char* filename, const void* data, size_t size);
TEZ_API void tez_android_property_get(void);

/* ======================================================================
 * Foundation: image records, formats and conversions
 * ====================================================================== */

TEZ_API tez_err tez_image_create(tez_image* image, int32_t width, int32_t height, int32_t stride,
                                 int32_t format, int32_t rotation);
TEZ_API tez_err tez_image_recreate(tez_image* image, int32_t width, int32_t height, int32_t stride,
                                   int32_t format);
TEZ_API void tez_image_destroy(tez_image* image);
TEZ_API tez_err tez_image_copy(const tez_image* src, tez_image* dst);
TEZ_API tez_err tez_image_clone(const tez_image* src, tez_image* dst);
TEZ_API int32_t tez_image_get_bits_per_pixel(const tez_image* image);
TEZ_API int32_t tez_image_get_channel(const tez_image* image);
TEZ_API tez_err tez_image_convert(const tez_image* src, tez_image* dst, int32_t format);
TEZ_API tez_err tez_image_convert_to_nv12(const tez_image* src, tez_image* dst);
TEZ_API tez_err tez_image_convert_to_nv21(const tez_image* src, tez_image* dst);
TEZ_API tez_err tez_image_convert_to_yv12(const tez_image* src, tez_image* dst);
TEZ_API tez_err tez_image_convert_to_gray(const tez_image* src, tez_image* dst);
TEZ_API tez_err tez_image_convert_to_rgba(const tez_image* src, tez_image* dst);
TEZ_API tez_err tez_image_convert_to_yuy2(const tez_image* src, tez_image* dst);
TEZ_API tez_err tez_image_convert_unsupported(const tez_image* src, tez_image* dst);
TEZ_API tez_err tez_image_nv12_to_rgba(const tez_image* src, tez_image* dst);
TEZ_API tez_err tez_image_nv21_to_rgba(const tez_image* src, tez_image* dst);
TEZ_API tez_err tez_image_yv12_to_rgba(const tez_image* src, tez_image* dst);
TEZ_API tez_err tez_image_yuy2_to_rgba(const tez_image* src, tez_image* dst);
TEZ_API tez_err tez_image_gray_to_rgba(const tez_image* src, tez_image* dst);
TEZ_API tez_err tez_image_rgba_to_nv12(const tez_image* src, tez_image* dst);
TEZ_API tez_err tez_image_rgba_to_nv21(const tez_image* src, tez_image* dst);
TEZ_API tez_err tez_image_rgba_to_yv12(const tez_image* src, tez_image* dst);
TEZ_API tez_err tez_image_rgba_to_yuy2(const tez_image* src, tez_image* dst);
TEZ_API tez_err tez_image_rgba_to_gray(const tez_image* src, tez_image* dst);
TEZ_API tez_err tez_image_sample_gray(tez_image* dst, const tez_image* src, int32_t n);
TEZ_API tez_err sample_image_by_n(uint8_t* dst, int32_t dst_stride, const uint8_t* src, int32_t width,
                                  int32_t height, int32_t src_stride, int32_t n, int32_t m);
TEZ_API tez_err tez_image_hflip(tez_image* image);

/* ======================================================================
 * Foundation: resampling, two-point warps, math, points and rectangles,
 * Kalman filter, profiler and version matching
 * ====================================================================== */

/* Resamplers of 8-bit planes (Q10 fixed point). */
TEZ_API tez_err resize_grayimage_nn(uint8_t* dst, int32_t dst_w, int32_t dst_h, int32_t dst_stride,
                                    const uint8_t* src, int32_t src_w, int32_t src_h, int32_t src_stride);
TEZ_API tez_err resize_grayimage_bi(uint8_t* dst, int32_t dst_w, int32_t dst_h, int32_t dst_stride,
                                    const uint8_t* src, int32_t src_w, int32_t src_h, int32_t src_stride);
TEZ_API tez_err crop_resize_grayimage_nn(const uint8_t* src, int32_t src_w, int32_t src_h, int32_t src_stride,
                                         const tez_rect* rect, uint8_t* dst, int32_t dst_w, int32_t dst_h,
                                         int32_t dst_stride);
TEZ_API tez_err crop_resize_grayimage_bi(const uint8_t* src, int32_t src_w, int32_t src_h, int32_t src_stride,
                                         const tez_rect* rect, uint8_t* dst, int32_t dst_w, int32_t dst_h,
                                         int32_t dst_stride);
TEZ_API tez_err crop_resize_RGB(tez_image* dst, const tez_image* src, const tez_rect* rect);
/* angle 0, 90, -90, 180, -180, 45 or -45; dst rows are dst_w bytes apart */
TEZ_API tez_err rotate_grayimage_eighth(uint8_t* dst, int32_t dst_w, int32_t dst_h, const uint8_t* src,
                                        int32_t src_w, int32_t src_h, int32_t src_stride, int32_t angle);
/* rotation about rect's centre in 5-degree steps; zoom in Q10 (1024 = 1:1) */
TEZ_API tez_err rotate_crop_resize_grayimage_nn(const uint8_t* src, int32_t src_w, int32_t src_h,
                                                int32_t src_stride, uint8_t* dst, int32_t dst_w, int32_t dst_h,
                                                int32_t dst_stride, const tez_rect* rect, int32_t angle,
                                                int32_t zoom);

/* Two-point similarity warps: destination points D1, D2 land on source points S1, S2. */
TEZ_API tez_err tez_image_warp_by_2points(const tez_image* src, int32_t s1x, int32_t s1y, int32_t s2x,
                                          int32_t s2y, tez_image* dst, int32_t d1x, int32_t d1y, int32_t d2x,
                                          int32_t d2y);
TEZ_API tez_err warp_image_by_2points(const tez_image* src, int32_t s1x, int32_t s1y, int32_t s2x, int32_t s2y,
                                      tez_image* dst, int32_t d1x, int32_t d1y, int32_t d2x, int32_t d2y);
TEZ_API tez_err tez_warp_image_by_2points_uc_scale(const uint8_t* src, int32_t src_w, int32_t src_h, int32_t s1x,
                                                   int32_t s1y, int32_t s2x, int32_t s2y, uint8_t** dst_rows,
                                                   int32_t dst_w, int32_t dst_h, int32_t d1x, int32_t d1y,
                                                   int32_t d2x, int32_t d2y);
TEZ_API tez_err tez_warp_point_by_2points(int32_t x, int32_t y, int32_t s1x, int32_t s1y, int32_t s2x, int32_t s2y,
                                          int32_t* out_x, int32_t* out_y, int32_t d1x, int32_t d1y, int32_t d2x,
                                          int32_t d2y);
TEZ_API void tez_warp_rotation_degree(const tez_point* in, tez_point* out, int32_t degrees);
TEZ_API tez_err tez_warp_strength_by_2points_i(const tez_point* p1, const tez_point* p2, tez_point* out1,
                                               tez_point* out2, int32_t strength);

/* Integer trigonometry (16.16), arctangent in whole degrees, square root. */
TEZ_API int32_t tez_math_cosi16_d(int32_t degrees);
TEZ_API int32_t tez_math_sini16_d(int32_t degrees);
TEZ_API int32_t tez_math_cos_tiny(int32_t degrees);
TEZ_API int32_t tez_math_sin_tiny(int32_t degrees);
TEZ_API double tez_math_cos(double radians);
TEZ_API double tez_math_sin(double radians);
TEZ_API int32_t tez_math_arctan(int32_t y, int32_t x);
TEZ_API int32_t tez_math_sqrt(uint32_t n);

/* Points and rectangles (right and bottom exclusive). */
TEZ_API int32_t tez_point_dist(const tez_point* a, const tez_point* b);
TEZ_API void tez_point_rotate(tez_point* out, const tez_point* point, const tez_point* pivot, int32_t degrees);
TEZ_API tez_bool tez_point_inside_rect(const tez_point* p, const tez_rect* r);
TEZ_API tez_bool tez_rect_is_intersecting(const tez_rect* a, const tez_rect* b);
TEZ_API int32_t tez_rect_get_area(const tez_rect* r);
TEZ_API tez_err tez_rect_get_intersecting_rect(const tez_rect* a, const tez_rect* b, tez_rect* out);
TEZ_API int32_t tez_rect_get_intersecting_area(const tez_rect* a, const tez_rect* b);
TEZ_API tez_err tez_rect_get_bounding_rect(const tez_rect* a, const tez_rect* b, tez_rect* out);
TEZ_API tez_err tez_rect_move(tez_rect* r, int32_t dx, int32_t dy);
TEZ_API tez_err tez_rect_clip(tez_rect* r, const tez_rect* bound);
/* does nothing when den is 0 */
TEZ_API void tez_rect_scale(tez_rect* out, const tez_rect* in, uint32_t num, uint32_t den);
TEZ_API tez_err tez_rect_rotate(tez_rect* out, const tez_rect* in, const tez_point* pivot, int32_t degrees);

/* One-dimensional constant-velocity Kalman filter in 32-bit integers. */
TEZ_API void tez_kalmanfilter1d32i_init(tez_kalmanfilter1d32i* kf, const int32_t* position, int32_t variance);
TEZ_API void tez_kalmanfilter1d32i_filter(tez_kalmanfilter1d32i* kf, const int32_t* measurement, int32_t dt,
                                          int32_t* filtered);

/* Profiler: 1000 process-wide slots (0 to 999; other indices are ignored). */
TEZ_API int32_t tez_prof_set(int32_t slot);
TEZ_API int32_t tez_prof_go(int32_t slot);
TEZ_API int32_t tez_prof_go_label(int32_t slot, const char* label);
TEZ_API int32_t tez_prof_stop(int32_t slot);
TEZ_API int32_t tez_prof_print(void);
TEZ_API int32_t tez_prof_print_logfunc(tez_log_func log);

/* Version matching (major, minor, patch). */
TEZ_API int32_t tez_version_compare(const tez_version* a, const tez_version* b);
TEZ_API tez_bool tez_version_is_matching(const tez_version* a, const tez_version* b);
TEZ_API const tez_version_variety* tez_version_variety_get_matching(const tez_version* version,
                                                                   const tez_version_variety* variety,
                                                                   int32_t count);
TEZ_API const tez_version_variety* tez_version_variety_get_latest(const tez_version_variety* variety,
                                                                 int32_t count);
TEZ_API const tez_version_variety* tez_version_variety_get_matching_or_latest(const tez_version* version,
                                                                             const tez_version_variety* variety,
                                                                             int32_t count);

/* ======================================================================
 * Face detection
 * ====================================================================== */

/* Feature-map converters: the MLBP map read by the face classifiers, and the
 * 3x3 census transform. The map is width x height bytes, its stride width. */
typedef struct image2feature_result_t {
    int32_t width;
    int32_t height;
    uint8_t* data; /* owned by the converter; valid until its next run, reset or destroy */
} image2feature_result_t;

typedef struct image2feature_converter_t image2feature_converter_t;

/* config: required (tez_face_detection_get_default_config gives one); a null
 * config gives a null converter and a tez_err_invalid_argument log line,
 * unlike the engines' create, which take null for their default. */
TEZ_API image2feature_converter_t* image2mlbp_converter_create(const tez_config* config);
TEZ_API tez_err image2mlbp_converter_run(image2feature_converter_t* self, const uint8_t* data, int32_t width,
                                         int32_t height, int32_t stride);
TEZ_API image2feature_result_t* image2mlbp_converter_get_result(image2feature_converter_t* self);
TEZ_API tez_err image2mlbp_converter_reset(image2feature_converter_t* self);
TEZ_API void image2mlbp_converter_destroy(image2feature_converter_t* self);
TEZ_API void image2mct(const uint8_t* src, int32_t width, int32_t height, uint16_t* dst);

/* Detector core: finds upright faces in one gray image over a scale pyramid
 * with the built-in cascades, without the engine around it. */
typedef struct face_detector_core_t face_detector_core_t;

typedef struct face_detector_core_param_t {
    uint32_t max_num_faces;             /* the most faces a scan reports */
    int32_t min_face_size;              /* 32 */
    uint32_t supported_classifier_mask; /* 61: kind bits 1, 4, 8, 16 and 32 */
} face_detector_core_param_t;

typedef struct detected_face_t {
    tez_rect rect;       /* source pixels, right and bottom exclusive */
    uint16_t confidence; /* cost-confidence, 0 best to 1024 worst */
    int16_t rip;         /* in-plane angle, degrees */
    int16_t rop;         /* out-of-plane angle, degrees */
} detected_face_t;

typedef struct face_detector_core_result_t {
    int32_t num_faces;
    detected_face_t* faces; /* owned by the core; valid until its next scan, reset or destroy */
} face_detector_core_result_t;

/* Kind bits of the classifiers, matched against scan masks. */
#define FD_CLASSIFIER_FRONTAL 1u
#define FD_CLASSIFIER_PROFILE 4u
#define FD_CLASSIFIER_RIP_0 8u
#define FD_CLASSIFIER_RIP_M30 16u
#define FD_CLASSIFIER_RIP_P30 32u

/* config: required, version 1.0.1 (tez_face_detection_get_default_config gives
 * one); a null config gives a null core without a log line. */
TEZ_API face_detector_core_t* face_detector_core_create(const tez_config* config, uint32_t resize_method,
                                                        uint32_t rop_classifier_option, uint32_t max_faces);
TEZ_API void face_detector_core_destroy(face_detector_core_t* self);
TEZ_API tez_err face_detector_core_reset(face_detector_core_t* self);
TEZ_API tez_err face_detector_core_set_parameters(face_detector_core_t* self, const face_detector_core_param_t* param);
TEZ_API tez_err face_detector_core_get_parameters(face_detector_core_t* self, face_detector_core_param_t* param);
/* Both scans return the number of faces or a negative tez_err, and fill `out`
 * with the same; a zero classifier_mask means the core's own. */
TEZ_API int32_t face_detector_core_scan_all_scales(face_detector_core_t* self, const uint8_t* src, int32_t src_w,
                                                   int32_t src_h, int32_t src_stride, uint32_t classifier_mask,
                                                   int32_t min_face_size, face_detector_core_result_t* out);
TEZ_API int32_t face_detector_core_scan_one_scale(face_detector_core_t* self, const uint8_t* src, int32_t src_w,
                                                  int32_t src_h, int32_t src_stride, uint32_t classifier_mask,
                                                  int32_t scale_numerator, int32_t scale_denominator,
                                                  face_detector_core_result_t* out);
TEZ_API tez_bool face_detector_core_check_overlap(const tez_rect* a, const tez_rect* b);
TEZ_API tez_bool face_detector_core_check_overlap_tight(const tez_rect* a, const tez_rect* b);

/* The face detection engine: still images and preview frames (with tracking)
 * in all six formats. The handle points to this record; read it, never write. */
typedef struct tez_face_detection {
    tez_version version;
    uint32_t max_supported_num_faces;  /* 32 */
    int32_t min_supported_face_size;   /* 32 pixels */
    uint16_t max_supported_rip_range;  /* 180 degrees either way */
    uint16_t rip_range_resolution;     /* 30 */
    uint16_t max_supported_rop_range;  /* 90 */
    uint16_t rop_range_resolution;     /* 90 */
} tez_face_detection;

typedef struct tez_face_detection_parameters {
    uint32_t max_num_faces;       /* 1 .. max_supported_num_faces; default 32 */
    float min_face_ratio;         /* smallest face / shorter image side, 0 .. 1; default 0.076 */
    uint16_t rip_range;           /* in-plane degrees either way; default 135 */
    uint16_t rop_range;           /* out-of-plane degrees; default 90 */
    uint32_t num_rollover_frames; /* preview frames per full search for new faces; default 30 */
} tez_face_detection_parameters;

typedef struct tez_face_detection_result {
    tez_rect rect;       /* right and bottom exclusive */
    int32_t confidence;  /* 50 .. 100 */
    int32_t rip_angle;   /* degrees, relative to the image's rotation */
    int32_t rop_angle;   /* 0 or +-90 */
    int32_t tracking_id; /* preview: from 1; still images: 0 */
} tez_face_detection_result;

TEZ_API tez_err tez_face_detection_get_default_config(tez_config* config);
TEZ_API tez_err tez_face_detection_create(const tez_config* config, tez_face_detection** handle);
TEZ_API void tez_face_detection_destroy(tez_face_detection* handle);
TEZ_API tez_err tez_face_detection_reset(tez_face_detection* handle);
TEZ_API tez_err tez_face_detection_set_parameters(tez_face_detection* handle,
                                                  const tez_face_detection_parameters* params);
TEZ_API tez_err tez_face_detection_get_parameters(tez_face_detection* handle, tez_face_detection_parameters* params);
/* Both runs return the number of results written, min(faces, capacity), or a
 * negative tez_err. Still images take rotations in multiples of 90 degrees.
 * Any image of 1 x 1 pixels or more is searched; faces are found from 32
 * pixels, so an image whose shorter side is below 32 gives 0 faces. */
TEZ_API int32_t tez_face_detection_run_in_image(tez_face_detection* handle, const tez_image* image,
                                                tez_face_detection_result* results, int32_t capacity);
TEZ_API int32_t tez_face_detection_run_in_preview(tez_face_detection* handle, const tez_image* image,
                                                  tez_face_detection_result* results, int32_t capacity);

/* ======================================================================
 * Facial features
 * ====================================================================== */

/* Eye and mouth detection on one detected face. The handles point to these
 * records; read them, never write. */
typedef struct tez_eye_detection {
    tez_version version;
    float face_width_ratio; /* 3.5: a face wider than this many eye distances gets confidence -1 */
    float rip_tolerance;    /* 27.5: degrees the eye line may differ from the face's angle */
} tez_eye_detection;

typedef struct tez_mouth_detection {
    tez_version version;
    float face_width_ratio; /* as for eyes; not read by mouth detection */
    float rip_tolerance;
} tez_mouth_detection;

/* left_eye is the eye on the image's left of the upright face. */
typedef struct tez_eye_detection_result {
    tez_point left_eye;
    tez_point right_eye;
    int32_t confidence; /* -1 for an implausible eye pair */
} tez_eye_detection_result;

typedef struct tez_mouth_detection_result {
    tez_point mouth; /* midpoint of the two mouth corners */
    int32_t confidence;
} tez_mouth_detection_result;

/* face: the rectangle face detection reports (all zero: no face); rip: its
 * in-plane angle in degrees, to which the image's rotation is added. */
TEZ_API tez_err tez_eye_detection_get_default_config(tez_config* config);
TEZ_API tez_err tez_eye_detection_create(const tez_config* config, tez_eye_detection** handle);
TEZ_API void tez_eye_detection_destroy(tez_eye_detection* handle);
TEZ_API tez_err tez_eye_detection_reset(tez_eye_detection* handle);
TEZ_API tez_err tez_eye_detection_run(tez_eye_detection* handle, const tez_image* image, const tez_rect* face,
                                      int32_t rip, tez_eye_detection_result* result);

TEZ_API tez_err tez_mouth_detection_get_default_config(tez_config* config);
TEZ_API tez_err tez_mouth_detection_create(const tez_config* config, tez_mouth_detection** handle);
TEZ_API void tez_mouth_detection_destroy(tez_mouth_detection* handle);
TEZ_API tez_err tez_mouth_detection_reset(tez_mouth_detection* handle);
TEZ_API tez_err tez_mouth_detection_run(tez_mouth_detection* handle, const tez_image* image, const tez_rect* face,
                                        int32_t rip, tez_mouth_detection_result* result);

/* Blink detection from the two eye centres that eye detection reports. */
typedef struct tez_blink_detection {
    tez_version version;
    int32_t default_threshold; /* 50 */
    int32_t rip_tolerance;     /* 45, informative */
} tez_blink_detection;

typedef struct tez_blink_detection_parameters {
    int32_t threshold; /* at least 1; a score above it is a blink */
} tez_blink_detection_parameters;

typedef struct tez_blink_detection_result {
    int32_t left_score; /* 0 (open) .. 100 (closed) */
    int32_t left_blink; /* left_score > threshold */
    int32_t right_score;
    int32_t right_blink;
} tez_blink_detection_result;

TEZ_API tez_err tez_blink_detection_get_default_config(tez_config* config);
TEZ_API tez_err tez_blink_detection_create(const tez_config* config, tez_blink_detection** handle);
TEZ_API void tez_blink_detection_destroy(tez_blink_detection* handle);
TEZ_API tez_err tez_blink_detection_reset(tez_blink_detection* handle);
TEZ_API tez_err tez_blink_detection_set_parameters(tez_blink_detection* handle,
                                                   const tez_blink_detection_parameters* params);
TEZ_API tez_err tez_blink_detection_get_parameters(tez_blink_detection* handle, tez_blink_detection_parameters* params);
/* left_eye is the eye on the image's left. Blink and smile runs take images
 * of 1 x 1 pixels or more and eye points inside the image or outside it, on
 * either axis, by at most half the eye distance (and at most the image's
 * longer side); anything else gives tez_err_invalid_argument and changes
 * nothing. */
TEZ_API tez_err tez_blink_detection_run(tez_blink_detection* handle, const tez_image* image, const tez_point* left_eye,
                                        const tez_point* right_eye, tez_blink_detection_result* result);

/* Smile detection from the two eye centres; in preview the smile flag is kept
 * per tracked face and set from the fourth smiling frame in a row. */
typedef struct tez_smile_detection {
    tez_version version;
    int32_t default_threshold; /* 48 */
    int32_t rip_tolerance;     /* 45, informative */
} tez_smile_detection;

typedef struct tez_smile_detection_parameters {
    int32_t threshold; /* at least 1; a score at or above it is a smile */
} tez_smile_detection_parameters;

typedef struct tez_smile_detection_result {
    int32_t score; /* 0 .. 100 */
    int32_t smile; /* 0 or 1 */
} tez_smile_detection_result;

TEZ_API tez_err tez_smile_detection_get_default_config(tez_config* config);
TEZ_API tez_err tez_smile_detection_create(const tez_config* config, tez_smile_detection** handle);
TEZ_API void tez_smile_detection_destroy(tez_smile_detection* handle);
/* Clears the per-face history and the frame counter; keeps the threshold. */
TEZ_API tez_err tez_smile_detection_reset(tez_smile_detection* handle);
TEZ_API tez_err tez_smile_detection_set_parameters(tez_smile_detection* handle,
                                                   const tez_smile_detection_parameters* params);
TEZ_API tez_err tez_smile_detection_get_parameters(tez_smile_detection* handle, tez_smile_detection_parameters* params);
TEZ_API tez_err tez_smile_detection_run_in_image(tez_smile_detection* handle, const tez_image* image,
                                                 const tez_point* left_eye, const tez_point* right_eye,
                                                 tez_smile_detection_result* result);
/* tracking_id: the face's id from face detection (not 0); a negative id
 * scores the frame like a still image and keeps no history. */
TEZ_API tez_err tez_smile_detection_run_in_preview(tez_smile_detection* handle, const tez_image* image,
                                                   const tez_point* left_eye, const tez_point* right_eye,
                                                   int32_t tracking_id, tez_smile_detection_result* result);

/* ======================================================================
 * Face recognition
 * ====================================================================== */

/* The handle's public part; read it, never write. */
typedef struct tez_face_recognition {
    tez_version version;
    uint32_t max_supported_num_faces_per_frame; /* 5 */
    int32_t max_faces_in_database;              /* 300 */
    int32_t max_persons_in_database;            /* 30 */
    int32_t max_faces_per_person;               /* 10 */
    uint32_t facedata_size;                     /* 67392 feature bytes */
} tez_face_recognition;

typedef struct tez_face_recognition_parameters {
    uint32_t max_num_faces_per_frame; /* faces recognized per preview frame, 1 .. 5; default 5 */
} tez_face_recognition_parameters;

/* A face's identity and feature, kept by the caller and registered again.
 * data: facedata_size bytes, 2106 descriptors of 16 little-endian i16. */
typedef struct tez_face_recognition_facedata {
    int64_t face_id;
    int32_t person_id;   /* -10000: unknown; registered persons are 1 or more */
    uint32_t timestamp;  /* seconds since 1970 when the feature was taken */
    uint32_t reserved[2];
    uint8_t* data;
} tez_face_recognition_facedata;

typedef struct tez_face_recognition_result {
    tez_face_recognition_facedata facedata;
    int32_t similarity; /* 2106 exact feature match, else the winner's votes; 0 unknown */
} tez_face_recognition_result;

TEZ_API tez_err tez_face_recognition_get_default_config(tez_config* config);
TEZ_API tez_err tez_face_recognition_create(const tez_config* config, tez_face_recognition** handle);
TEZ_API void tez_face_recognition_destroy(tez_face_recognition* handle);
TEZ_API tez_err tez_face_recognition_reset(tez_face_recognition* handle);
TEZ_API tez_err tez_face_recognition_set_parameters(tez_face_recognition* handle,
                                                    const tez_face_recognition_parameters* params);
TEZ_API tez_err tez_face_recognition_get_parameters(tez_face_recognition* handle,
                                                    tez_face_recognition_parameters* params);
/* One result per face (results' data from create_result_buffer); faces past
 * the 30th get face and person id -10000. */
TEZ_API tez_err tez_face_recognition_run_in_image(tez_face_recognition* handle, const tez_image* image,
                                                  int32_t num_faces, const tez_point* left_eyes,
                                                  const tez_point* right_eyes, tez_face_recognition_result* results);
/* tracking_ids: from face detection, distinct and not negative. */
TEZ_API tez_err tez_face_recognition_run_in_preview(tez_face_recognition* handle, const tez_image* image,
                                                    int32_t num_faces, const tez_point* left_eyes,
                                                    const tez_point* right_eyes, const int32_t* tracking_ids,
                                                    tez_face_recognition_result* results);
TEZ_API tez_err tez_face_recognition_register_facedata(tez_face_recognition* handle,
                                                       const tez_face_recognition_facedata* facedata);
/* -9 when no registered face has the id (or the person has no face). */
TEZ_API tez_err tez_face_recognition_unregister_facedata(tez_face_recognition* handle, int64_t face_id);
TEZ_API tez_err tez_face_recognition_unregister_person(tez_face_recognition* handle, int32_t person_id);
TEZ_API tez_err tez_face_recognition_update_person(tez_face_recognition* handle, int64_t face_id,
                                                   int32_t new_person_id);
TEZ_API int32_t tez_face_recognition_get_num_faces_in_database(tez_face_recognition* handle);
TEZ_API tez_err tez_face_recognition_create_result_buffer(tez_face_recognition* handle, int32_t n,
                                                          tez_face_recognition_result** out);
TEZ_API void tez_face_recognition_destroy_result_buffer(tez_face_recognition_result* results);

/* ======================================================================
 * Panorama
 * ====================================================================== */

/* The panorama subsystem's own image record. Its operations return 0, -2 for
 * an unsupported format, -3 for a missing pixel block (and null records given
 * to PanoImg_CopyEx), -4 for any other bad argument and -8 when an allocation
 * fails; none of them logs. */
#define PANOIMG_FORMAT_GRAY 0u
#define PANOIMG_FORMAT_NV12 1u /* luma rows, then half-height rows of U, V pairs */
#define PANOIMG_FORMAT_NV21 2u /* as NV12 with V, U pairs */
#define PANOIMG_FORMAT_YUYV 3u /* Y0 U Y1 V */
#define PANOIMG_FORMAT_RGB 4u
#define PANOIMG_FORMAT_RGBA 5u

typedef struct PanoImg {
    uint32_t format;
    int32_t width;
    int32_t height;
    int32_t stride;         /* bytes between rows of the first plane */
    int32_t size;           /* bytes of the pixel block */
    int32_t original_width; /* width asked for before padding */
    uint8_t* data;          /* null when the record holds no block */
} PanoImg;

/* A GPU runtime device; the _KX operations take their pitch from it. */
typedef struct KxDevice KxDevice;

/* Zero-filled blocks freed by PanoImg_Destroy. */
TEZ_API int32_t PanoImg_Create(PanoImg* img, int32_t width, int32_t height, uint32_t format);
/* Wraps `data` (not owned) or, when it is null, allocates a block. */
TEZ_API int32_t PanoImg_CreateRef(PanoImg* img, uint8_t* data, int32_t width, int32_t height, int32_t stride,
                                  uint32_t format);
/* data is 4096-aligned inside the raw block returned in *raw; freed by
 * PanoImg_DestroyAligned. */
TEZ_API int32_t PanoImg_CreateAligned(PanoImg* img, int32_t width, int32_t height, uint32_t format, uint8_t** raw);
/* 4096-aligned blocks freed by PanoImg_Destroy_KX; the width is padded to 64. */
TEZ_API int32_t PanoImg_Create_KX(PanoImg* img, int32_t width, int32_t height, uint32_t format);
/* Without data and with a device, the block has the device's NV12 surface
 * pitch and size. */
TEZ_API int32_t PanoImg_CreateRef_KX(PanoImg* img, uint8_t* data, int32_t width, int32_t height, int32_t stride,
                                     uint32_t format, KxDevice* device);
TEZ_API int32_t PanoImg_Clone(const PanoImg* src, PanoImg* dst);
TEZ_API int32_t PanoImg_Clone_KX(const PanoImg* src, PanoImg* dst, KxDevice* device);
TEZ_API void PanoImg_Destroy(PanoImg* img);
TEZ_API void PanoImg_DestroyAligned(PanoImg* img, uint8_t** raw);
TEZ_API void PanoImg_Destroy_KX(PanoImg* img);

/* Pixel operations: the destination first, holding a block of its own size. */
TEZ_API int32_t PanoImg_ResizeGray(PanoImg* dst, const PanoImg* src);
TEZ_API int32_t PanoImg_ResizeHalfGray(PanoImg* dst, const PanoImg* src);
TEZ_API int32_t PanoImg_ResizeGrayYUYV(PanoImg* dst, const PanoImg* src);
TEZ_API int32_t PanoImg_ResizeYUV(PanoImg* dst, const PanoImg* src);
TEZ_API int32_t PanoImg_RotateCW90(PanoImg* dst, const PanoImg* src);
TEZ_API int32_t PanoImg_RotateCW270(PanoImg* dst, const PanoImg* src);
TEZ_API int32_t PanoImg_ConvertYUV2RGBA(PanoImg* dst, const PanoImg* src);
/* Copies the overlap of src placed at (x, y) in dst. */
TEZ_API int32_t PanoImg_CopyEx(PanoImg* dst, const PanoImg* src, int32_t x, int32_t y);

/* The handle's public part; the caller reads it and does not write it. */
typedef struct tez_panorama {
    tez_version version;
    int32_t max_supported_num_images;  /* 10 */
    int32_t min_overlapping_ratio;     /* 50 */
    int32_t max_overlapping_ratio;     /* 90 */
    int32_t default_overlapping_ratio; /* 70 */
} tez_panorama;

#define PANO_DIR_RIGHT 1
#define PANO_DIR_LEFT 2
#define PANO_DIR_DOWN 3
#define PANO_DIR_UP 4

typedef struct tez_panorama_parameters {
    int32_t overlapping_ratio; /* percent, min_ to max_overlapping_ratio */
    int32_t direction;         /* 0 detects it, else one of PANO_DIR_* */
} tez_panorama_parameters;

TEZ_API tez_err tez_panorama_get_default_config(tez_config* config);
TEZ_API tez_err tez_panorama_create(const tez_config* config, tez_panorama** handle);
TEZ_API void tez_panorama_destroy(tez_panorama* handle);
/* Parameters change only between a reset and the first frame. */
TEZ_API tez_err tez_panorama_set_parameters(tez_panorama* handle, const tez_panorama_parameters* params);
TEZ_API tez_err tez_panorama_get_parameters(tez_panorama* handle, tez_panorama_parameters* params);
/* A capture, in call order: set_parameters (optional: ratio, direction);
 * stitch_one_image with the first shot (offset null); then for each preview
 * frame detect_frame_to_stitch, and when it returns a frame number,
 * stitch_one_image with the shot and the offset it reported; run; reset
 * before the next capture. Frames need at least 32 pixels along the pan
 * (else the second frame fails with tez_err_invalid_status) and 16 across it
 * (else run fails with tez_err_not_supported), on both paths.
 *
 * Follows a preview frame; returns the number of the frame to capture now
 * (1, 2, ...), 0 to wait, or a negative tez_err: tez_err_invalid_status
 * until a first frame has been stitched. offset: the camera movement since
 * the last capture, preview pixels; direction: 0 or PANO_DIR_*. */
TEZ_API int32_t tez_panorama_detect_frame_to_stitch(tez_panorama* handle, const tez_image* image, tez_point* offset,
                                                    int32_t* direction);
/* Adds a captured NV12 frame; offset may be null (then the parameters'
 * overlap decides it). tez_err_out_of_bound: the capture is full (its number
 * of frames, or on the GPU path its canvas), the frame is not taken. */
TEZ_API tez_err tez_panorama_stitch_one_image(tez_panorama* handle, const tez_image* input_image,
                                              const tez_point* offset);
TEZ_API tez_err tez_panorama_reset(tez_panorama* handle);
/* Points output_image at the panorama, kept by the handle until reset or
 * destroy. */
TEZ_API tez_err tez_panorama_run(tez_panorama* handle, tez_image* output_image);

/* Shift (dx, dy) carrying the previous gray frame onto the current one, both
 * width x height bytes with packed rows; dx and dy are 0 or odd, at most 21
 * in size. */
TEZ_API void MotionEstimate(const uint8_t* prev, const uint8_t* cur, int32_t width, int32_t height, int32_t* dx,
                            int32_t* dy);

/* ======================================================================
 * Image montage
 * ====================================================================== */

/* Replaces a face of the main RGBA32 photo by a face of a second shot of the
 * scene. The handle points to this record; read it, never write. */
typedef struct tez_image_montage {
    tez_version version;
    int32_t default_search_region_margin; /* 20 */
} tez_image_montage;

typedef struct tez_image_montage_parameters {
    /* percent of the face's width and height added on each side to make its
     * search region; no range is checked */
    int32_t search_region_margin;
} tez_image_montage_parameters;

TEZ_API tez_err tez_image_montage_get_default_config(tez_config* config);
TEZ_API tez_err tez_image_montage_create(const tez_config* config, tez_image_montage** handle);
TEZ_API void tez_image_montage_destroy(tez_image_montage* handle);
/* Unloads both photos; keeps the margin. */
TEZ_API tez_err tez_image_montage_reset(tez_image_montage* handle);
TEZ_API tez_err tez_image_montage_get_parameters(tez_image_montage* handle, tez_image_montage_parameters* params);
TEZ_API tez_err tez_image_montage_set_parameters(tez_image_montage* handle,
                                                 const tez_image_montage_parameters* params);
/* Copies an RGBA32 photo and its face rectangles (right and bottom INCLUSIVE
 * here); the record's size must cover stride x height. */
TEZ_API tez_err tez_image_montage_set_main_image(tez_image_montage* handle, const tez_image* main_img,
                                                 const tez_rect* objects, int32_t num_objects);
TEZ_API tez_err tez_image_montage_set_sub_image(tez_image_montage* handle, const tez_image* sub_img,
                                                const tez_rect* objects, int32_t num_objects);
/* Writes the main photo with face idx_on_main replaced by the sub photo's face
 * idx_on_sub into result->data, a caller block of result->size bytes (at least
 * the main photo's size). A null result->data zeroes *result and gives
 * tez_err_nomem; the pixels then wait in the handle for the next call. */
TEZ_API tez_err tez_image_montage_run(tez_image_montage* handle, int32_t idx_on_main, int32_t idx_on_sub,
                                      tez_image* result);

/* ======================================================================
 * Skin smoothing
 * ====================================================================== */

/* Smooths the skin of NV12 and RGBA32 portraits. The handle points to this
 * record; read it, never write. */
typedef struct tez_skin_smoothing {
    tez_version version;
    int32_t max_strength; /* 10 */
} tez_skin_smoothing;

typedef struct tez_skin_smoothing_parameters {
    int32_t strength; /* 0 (a copy of the input) to max_strength; 5 after create */
} tez_skin_smoothing_parameters;

/* The default reports gpu_supported 1 and builds the CPU engine; a config
 * with gpu_requested 1 asks for the GPU engine. */
TEZ_API tez_err tez_skin_smoothing_get_default_config(tez_config* config);
TEZ_API tez_err tez_skin_smoothing_create(const tez_config* config, tez_skin_smoothing** handle);
TEZ_API void tez_skin_smoothing_destroy(tez_skin_smoothing* handle);
/* Frees the engine's work images; the next run makes them again. */
TEZ_API tez_err tez_skin_smoothing_reset(tez_skin_smoothing* handle);
TEZ_API tez_err tez_skin_smoothing_set_parameters(tez_skin_smoothing* handle,
                                                  const tez_skin_smoothing_parameters* params);
TEZ_API tez_err tez_skin_smoothing_get_parameters(tez_skin_smoothing* handle, tez_skin_smoothing_parameters* params);
/* Writes the input smoothed in its skin regions into result_image, a caller
 * record of the input's format, size, geometry and rotation over another
 * block. rois: num_rois rectangles with left, top >= 0, right < width and
 * bottom < height, or none (null, 0) for the whole frame. Frames need at
 * least 4 pixels on each side and 26 on the longer side, on both paths
 * (else tez_err_invalid_argument); strength 0 copies any frame. */
TEZ_API tez_err tez_skin_smoothing_run(tez_skin_smoothing* handle, const tez_image* input_image, int32_t num_rois,
                                       const tez_rect* rois, tez_image* result_image);

/* ======================================================================
 * Object tracking
 * ====================================================================== */

/* The handle's public part; the caller reads it and does not write it. */
typedef struct tez_object_tracking {
    tez_version version;
    int32_t max_supported_num_objects; /* 30 */
} tez_object_tracking;

typedef struct tez_object_tracking_parameters {
    int32_t max_num_objects; /* 1 to max_supported_num_objects */
} tez_object_tracking_parameters;

/* rect: right and bottom exclusive, inside the frame. */
typedef struct tez_object_tracking_result {
    int32_t tracked;     /* 1 found, 0 lost or the step failed */
    int32_t tracking_id; /* from 1 */
    int32_t confidence;  /* 100 when tracked, else 0 */
    tez_rect rect;
} tez_object_tracking_result;

TEZ_API tez_err tez_object_tracking_get_default_config(tez_config* config);
TEZ_API tez_err tez_object_tracking_create(const tez_config* config, tez_object_tracking** handle);
TEZ_API void tez_object_tracking_destroy(tez_object_tracking* handle);
TEZ_API tez_err tez_object_tracking_reset(tez_object_tracking* handle);
TEZ_API tez_err tez_object_tracking_set_parameters(tez_object_tracking* handle,
                                                   const tez_object_tracking_parameters* params);
TEZ_API tez_err tez_object_tracking_get_parameters(tez_object_tracking* handle,
                                                   tez_object_tracking_parameters* params);
/* Adds an object on an NV12 frame of at least 2 x 2 pixels; its id is
 * reported by the next run. A rectangle reaching past the frame is clipped
 * to it. */
TEZ_API tez_err tez_object_tracking_add_object(tez_object_tracking* handle, const tez_image* image,
                                               const tez_rect* rect);
/* -9 when no object has the id. */
TEZ_API tez_err tez_object_tracking_remove_object(tez_object_tracking* handle, int32_t tracking_id);
/* Advances the first min(objects, max_num_results) objects on an NV12 frame of
 * the objects' frame size; returns the number of results written or a
 * negative tez_err. */
TEZ_API int32_t tez_object_tracking_run(tez_object_tracking* handle, const tez_image* image,
                                        tez_object_tracking_result* results, int32_t max_num_results);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
/* ======================================================================
 * Foundation: GPU runtime loader
 * ====================================================================== */

/* Exported with C++ linkage: the names carry their parameter and result types. */
struct KxDevice;
typedef int (*tez_krd_create_device_fn)(KxDevice** device, uint32_t* version, uint32_t flags);
typedef int (*tez_krd_destroy_device_fn)(KxDevice** device);

/* The loaded runtime: all three fields are set, or all three are null. */
typedef struct tez_krd_context_t {
    void* library;
    tez_krd_create_device_fn create_device;   /* the runtime's CreateKxDevice */
    tez_krd_destroy_device_fn destroy_device; /* the runtime's DestroyKxDevice */
} tez_krd_context_t;

/* Loads "kxrt64.dll"; tez_err_not_supported when it or one of its entries is
 * missing, with the record zeroed. */
TEZ_API tez_err tez_krd_load(tez_krd_context_t* ctx);
/* Frees the runtime and zeroes the record; null does nothing. */
TEZ_API void tez_krd_unload(tez_krd_context_t* ctx);
#endif

#ifdef __cplusplus
static_assert(sizeof(tez_image) == 32, "tez_image is 32 bytes");
static_assert(sizeof(tez_config) == 88, "tez_config is 88 bytes");
static_assert(offsetof(tez_config, log_debug) == 48, "log_debug at byte 48");
static_assert(offsetof(tez_config, log_info) == 72, "log_info at byte 72");
static_assert(sizeof(tez_version) == 16, "tez_version is 16 bytes");
static_assert(sizeof(tez_rect) == 16, "tez_rect is 16 bytes");
static_assert(sizeof(tez_point) == 8, "tez_point is 8 bytes");
static_assert(sizeof(tez_kalmanfilter1d32i) == 44, "eleven i32 words");
#else
_Static_assert(sizeof(tez_image) == 32, "tez_image is 32 bytes");
_Static_assert(sizeof(tez_config) == 88, "tez_config is 88 bytes");
#endif

#endif /* TEZ_H */
