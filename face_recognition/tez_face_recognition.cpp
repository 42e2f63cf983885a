// The exported face recognition engine: handle, limits, gray plane of the
// caller's image, database exports and result buffers.
#include <cstring>
#include <initializer_list>

#include "face_recognition/tez_face_recognition_internal.h"
#include "foundation/tez_engine.h"
#include "models/model_tables.h"

// Callers hold these structs and step through arrays of them, so a changed size would break the
// interface; the build stops instead.
static_assert(sizeof(tez_face_recognition_facedata) == 32, "face id, person, time stamp, two reserved words, data");
static_assert(sizeof(tez_face_recognition_result) == 40, "face data, then the similarity");
static_assert(sizeof(tez_face_recognition) == 40, "version block, then the published limits");

namespace {

constexpr int32_t kStoredResults = FACE_RECOGNIZER_MAX_PERSON_IN_IMAGE;

// The default config, the support check and creation share this one rule set, so they cannot
// disagree.
const tez_engine_rules kRules = {tez_engine_default_config("TEZ 1.0.1-314 - Face Recognition 2.7.0-OPT1.0"),
                                  tez_engine_logs::before_checks, true};

// Logs its own line too, under its name.
tez_err check_status(const tez_face_recognition_internal* tez_fri)
{
    // A nonzero status counts as an error, which relies on tez_success being 0.
    if (tez_err err = tez_engine_status(tez_fri->fr)) TEZ_RAISE(err);
    return tez_success;
}

// The image's own first plane serves when it is gray-led and packed.
bool has_packed_gray_plane(const tez_image* image)
{
    // The recognizer receives data, width and height but no stride, so rows must follow each other
    // without a gap. An image 640 wide with a stride of 704 fails this test and is converted.
    return tez_image_format_is_luma_first(image->format) && image->stride == image->width;
}

tez_err make_gray_plane(const tez_image* image, tez_image* gray)
{
    // The stride equals the width, as the recognizer needs. If sampling fails, the plane is
    // already allocated and stays with the caller, whose guard covers it.
    TEZ_CHECK(tez_image_create(gray, image->width, image->height, image->width, tez_image_format_gray, 0));
    TEZ_CHECK(tez_image_sample_gray(gray, image, 1));
    return tez_success;
}

// Zero passes despite the name; negative and repeated ids are refused. A repeated id would
// otherwise give two tracks with the same id, because a slot is handed to one face per frame.
bool has_unique_postivie_tracking_ids(const int32_t* tracking_ids, int32_t num_faces)
{
    for (int32_t i = 0; i < num_faces; ++i) {
        if (tracking_ids[i] < 0) {
            TEZ_LOG_EXCEPTION(tez_err_invalid_argument);
            return false;
        }
        for (int32_t j = i + 1; j < num_faces; ++j)
            if (tracking_ids[i] == tracking_ids[j]) {
                TEZ_LOG_EXCEPTION(tez_err_invalid_argument);
                return false;
            }
    }
    return true;
}

// preview_image is left out on purpose: it is a plain copy that borrows its pixels from the caller
// or from preview_image_buffer, so destroying it too would release memory twice or release the
// caller's.
void teardown(tez_face_recognition_internal* tez_fri)
{
    face_recognizer_destroy(tez_fri->fr);
    tez_image_destroy(&tez_fri->preview_image_buffer);
    tez_free(tez_fri->tez_fr_result_block);
    tez_free(tez_fri);
}

// One block serves all 30 stored results, so teardown needs a single free. With a feature size of
// 100, result 2 points at byte 200. facedata_size must be set before this is called.
tez_err create_stored_results(tez_face_recognition_internal* tez_fri)
{
    const size_t size = tez_fri->tez_fr.facedata_size;
    TEZ_CHECK_ALLOC(tez_fri->tez_fr_result_block = (uint8_t*)tez_malloc(size * kStoredResults));
    for (int32_t i = 0; i < kStoredResults; ++i) tez_fri->tez_fr_result[i].facedata.data = tez_fri->tez_fr_result_block + size * i;
    return tez_success;
}

tez_err check_config(const tez_config* config)
{
    if (!tez_engine_config_supported(kRules, config)) TEZ_RAISE(tez_err_not_supported);
    return tez_success;
}

tez_err create_face_recognizer(tez_face_recognition_internal* tez_fri, const tez_config* config)
{
    tez_face_recognition& pub = tez_fri->tez_fr;
    std::memcpy(&pub.version, &config->version, sizeof pub.version);
    TEZ_CHECK(check_config(config));
    // The model tables are checked before the recognizer is built, so a bad table ends creation
    // early.
    for (tez_model_table t : {tez_model_table::face_recognition_eye_refiner, tez_model_table::face_recognition_decoys,
                              tez_model_table::face_recognition_svm})
        TEZ_CHECK(tez_model_check(t, TEZ_HERE));
    pub.max_supported_num_faces_per_frame = FR_MAX_SUPPORTED_FACES_PER_FRAME;
    pub.max_faces_in_database = FR_MAX_FACES_IN_DATABASE;
    pub.max_persons_in_database = MAX_PERSONS_IN_DATABASE;
    pub.max_faces_per_person = MAX_FACES_PER_PERSON;
    // Creation gives back just a pointer, so whatever the cause, a null is reported as lack of
    // memory.
    if (!(tez_fri->fr = face_recognizer_create(config, FR_MAX_FACES_IN_DATABASE))) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "tez_fri->fr = face_recognizer_create(config, 300)");
        return tez_err_nomem;
    }
    // The size and error codes share one return value; a negative one is passed on as the error
    // before it could turn into a huge unsigned size.
    const int32_t size = face_recognizer_get_feature_size(tez_fri->fr);
    if (size < 0) return tez_err(size);
    // Must come before create_stored_results, which sizes its block from this field.
    pub.facedata_size = uint32_t(size);
    TEZ_CHECK(create_stored_results(tez_fri));
    return tez_success;
}

}  // namespace

TEZ_ENGINE_HANDLE(tez_face_recognition, tez_face_recognition_internal);

tez_err tez_face_recognition_get_default_config(tez_config* config)
{
    return tez_engine_get_default_config(kRules, config);
}

tez_err tez_face_recognition_create(const tez_config* config, tez_face_recognition** handle)
{
    tez_face_recognition_internal* tez_fri;
    TEZ_ENGINE_ALLOCATE(handle, tez_fri,
                        (tez_face_recognition_internal*)tez_malloc(sizeof(tez_face_recognition_internal)));
    // The holder gets the destroy function before construction starts, so that the early return
    // after a failed create_face_recognizer is covered as well.
    tez_engine_partial partial(&tez_fri->tez_fr, tez_face_recognition_destroy);
    // From here on config is the one the engine settled on; construction and delivery both get
    // that same config.
    config = tez_engine_config(kRules, config);
    if (const tez_err err = create_face_recognizer(tez_fri, config)) TEZ_RAISE(err);
    return partial.deliver(kRules, config, handle);
}

void tez_face_recognition_destroy(tez_face_recognition* handle)
{
    if (!handle) return;
    teardown(tez_internal(handle));
}

// The null test has to come first, since tez_internal and check_status work on the handle. The
// other calls that use the recognizer keep the same order: arguments, status, then the work.
tez_err tez_face_recognition_reset(tez_face_recognition* handle)
{
    if (!handle) TEZ_RAISE(tez_err_invalid_argument);
    tez_face_recognition_internal* tez_fri = tez_internal(handle);
    TEZ_CHECK(check_status(tez_fri));
    TEZ_CHECK(face_recognizer_reset(tez_fri->fr));
    return tez_success;
}

tez_err tez_face_recognition_set_parameters(tez_face_recognition* handle,
                                            const tez_face_recognition_parameters* params)
{
    if (!handle || !params) TEZ_RAISE(tez_err_invalid_argument);
    tez_face_recognition_internal* tez_fri = tez_internal(handle);
    TEZ_CHECK(check_status(tez_fri));
    // The parameters are carried over field by field, here and in the getter; a new field has to
    // be added in both places.
    const face_recognizer_parameters_t fr_params = {params->max_num_faces_per_frame};
    TEZ_CHECK(face_recognizer_set_parameter(tez_fri->fr, &fr_params));
    return tez_success;
}

tez_err tez_face_recognition_get_parameters(tez_face_recognition* handle, tez_face_recognition_parameters* params)
{
    if (!handle || !params) TEZ_RAISE(tez_err_invalid_argument);
    tez_face_recognition_internal* tez_fri = tez_internal(handle);
    TEZ_CHECK(check_status(tez_fri));
    face_recognizer_t* fr = tez_fri->fr;
    face_recognizer_parameters_t* fr_params;
    TEZ_ASSERT((fr_params = face_recognizer_get_parameter(fr)) != NULL);
    params->max_num_faces_per_frame = fr_params->max_num_faces_per_frame;
    return tez_success;
}

// Recognizes the faces of a single image without tracking ids, then keeps its own copy of up to 30
// results in the handle.
tez_err tez_face_recognition_run_in_image(tez_face_recognition* handle, const tez_image* image, int32_t num_faces,
                                          const tez_point* left_eyes, const tez_point* right_eyes,
                                          tez_face_recognition_result* result)
{
    if (!handle || !image || !left_eyes || !right_eyes || !result || num_faces < 0)
        TEZ_RAISE(tez_err_invalid_argument);
    // With no faces the call succeeds before the image is looked at, and the results stored by an
    // earlier run stay.
    if (num_faces == 0) return tez_success;
    // Tested before readability, so an unknown format is reported as not supported rather than as
    // an invalid argument.
    if (!tez_image_format_is_known(image->format)) TEZ_RAISE(tez_err_not_supported);
    if (!tez_image_is_readable(image)) TEZ_RAISE(tez_err_invalid_argument);
    tez_face_recognition_internal* tez_fri = tez_internal(handle);
    TEZ_CHECK(check_status(tez_fri));
    // Starts empty so that the guard has a defined image to deal with when no conversion takes
    // place; otherwise it covers the plane on all later returns.
    tez_image converted{};
    tez_image_guard guard{&converted};
    const tez_image* gray_image = image;
    if (!has_packed_gray_plane(image)) {
        TEZ_CHECK(make_gray_plane(image, &converted));
        gray_image = &converted;
    }
    face_recognizer_t* fr = tez_fri->fr;
    TEZ_CHECK(face_recognizer_run_in_image(fr, gray_image->data, gray_image->width, gray_image->height, num_faces, left_eyes, right_eyes, result));
    const int32_t m = num_faces < kStoredResults ? num_faces : kStoredResults;
    for (int32_t i = 0; i < m; ++i) {
        tez_face_recognition_facedata& kept = tez_fri->tez_fr_result[i].facedata;
        // The struct assignment overwrites the data pointer with the caller's, so the handle's own
        // pointer is saved first and put back. The feature bytes are then copied into its own
        // block, and the stored result does not depend on how long the caller's buffer lives.
        uint8_t* data = kept.data;
        kept = result[i].facedata;
        kept.data = data;
        std::memcpy(data, result[i].facedata.data, tez_fri->tez_fr.facedata_size);
    }
    tez_fri->num_stored_results = num_faces;
    return tez_success;
}

// Works on a stream of frames: tracking ids tie a face to its earlier frames, and the recognizer
// spreads the work over time by its budget.
tez_err tez_face_recognition_run_in_preview(tez_face_recognition* handle, const tez_image* image, int32_t num_faces,
                                            const tez_point* left_eyes, const tez_point* right_eyes,
                                            const int32_t* tracking_ids, tez_face_recognition_result* results)
{
    if (!handle || !image || !left_eyes || !right_eyes || !tracking_ids || !results || num_faces < 0)
        TEZ_RAISE(tez_err_invalid_argument);
    // A frame without faces ends before the recognizer runs, so the tracks are not updated and an
    // id that returns after such frames finds its old track.
    if (num_faces == 0) return tez_success;
    if (!has_unique_postivie_tracking_ids(tracking_ids, num_faces)) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_invalid_argument, "has_unique_postivie_tracking_ids(tracking_ids, num_faces)");
        return tez_err_invalid_argument;
    }
    if (!tez_image_format_is_known(image->format)) TEZ_RAISE(tez_err_not_supported);
    if (!tez_image_is_readable(image)) TEZ_RAISE(tez_err_invalid_argument);
    tez_face_recognition_internal* tez_fri = tez_internal(handle);
    TEZ_CHECK(check_status(tez_fri));
    if (has_packed_gray_plane(image)) {
        // Copies the image record and not its pixels, so preview_image is good for this call alone
        // and the caller keeps ownership.
        tez_fri->preview_image = *image;
    } else {
        // The converted plane is kept across frames of one size.
        tez_image& buffer = tez_fri->preview_image_buffer;
        // A change of width or height, or an empty buffer at first use, leads to a new plane;
        // frames of one size reuse the memory and just get sampled again.
        if (!(buffer.data && buffer.width == image->width && buffer.height == image->height &&
              buffer.stride == image->width && buffer.format == tez_image_format_gray)) {
            // The old plane goes first, because creating the new one overwrites the record that
            // holds its pointer.
            tez_image_destroy(&buffer);
            TEZ_CHECK(tez_image_create(&buffer, image->width, image->height, image->width, tez_image_format_gray, 0));
        }
        TEZ_CHECK(tez_image_sample_gray(&buffer, image, 1));
        // Shares the pixels of the buffer, which remains their owner.
        tez_fri->preview_image = buffer;
    }
    const tez_image* preview_image = &tez_fri->preview_image;
    face_recognizer_t* fr = tez_fri->fr;
    TEZ_CHECK(face_recognizer_run_in_preview(fr, preview_image->data, preview_image->width, preview_image->height, num_faces, left_eyes, right_eyes, tracking_ids, results));
    return tez_success;
}

tez_err tez_face_recognition_register_facedata(tez_face_recognition* handle,
                                               const tez_face_recognition_facedata* facedata)
{
    if (!handle || !facedata || !facedata->data) TEZ_RAISE(tez_err_invalid_argument);
    tez_face_recognition_internal* tez_fri = tez_internal(handle);
    TEZ_CHECK(check_status(tez_fri));
    TEZ_CHECK(face_recognizer_add_database(tez_fri->fr, facedata));
    return tez_success;
}

tez_err tez_face_recognition_unregister_facedata(tez_face_recognition* handle, int64_t face_id)
{
    if (!handle) TEZ_RAISE(tez_err_invalid_argument);
    tez_face_recognition_internal* tez_fri = tez_internal(handle);
    TEZ_CHECK(check_status(tez_fri));
    TEZ_CHECK(face_recognizer_delete_database(tez_fri->fr, face_id));
    return tez_success;
}

tez_err tez_face_recognition_unregister_person(tez_face_recognition* handle, int32_t person_id)
{
    if (!handle) TEZ_RAISE(tez_err_invalid_argument);
    tez_face_recognition_internal* tez_fri = tez_internal(handle);
    TEZ_CHECK(check_status(tez_fri));
    TEZ_CHECK(face_recognizer_delete_person(tez_fri->fr, person_id));
    return tez_success;
}

tez_err tez_face_recognition_update_person(tez_face_recognition* handle, int64_t face_id, int32_t new_person_id)
{
    if (!handle) TEZ_RAISE(tez_err_invalid_argument);
    tez_face_recognition_internal* tez_fri = tez_internal(handle);
    TEZ_CHECK(check_status(tez_fri));
    TEZ_CHECK(face_recognizer_change_database(tez_fri->fr, face_id, new_person_id));
    return tez_success;
}

// The count and the error codes come back through the same int32_t, so a caller has to rule out an
// error before using the number.
int32_t tez_face_recognition_get_num_faces_in_database(tez_face_recognition* handle)
{
    if (!handle) TEZ_RAISE(tez_err_invalid_argument);
    tez_face_recognition_internal* tez_fri = tez_internal(handle);
    TEZ_CHECK(check_status(tez_fri));
    return face_recognizer_get_num_databases(tez_fri->fr);
}

// The records sit behind a header that keeps the feature block, so that the
// buffer is freed whole whatever the caller did with the data pointers.
struct result_buffer_header {
    uint8_t* block;
    // With 8-byte pointers this brings the header to 16 bytes, a multiple of the records'
    // alignment.
    uint64_t reserved;
};
static_assert(sizeof(result_buffer_header) % alignof(tez_face_recognition_result) == 0, "records stay aligned");

// Makes two allocations: one for the feature bytes of all records, one for the header and the
// records. The caller gets the address of the first record, and the output is written only on
// success.
tez_err tez_face_recognition_create_result_buffer(tez_face_recognition* handle, int32_t n,
                                                  tez_face_recognition_result** out)
{
    if (!handle || !out || n < 0) return tez_err_invalid_argument;
    if (n == 0) return tez_err_out_of_bound;
    const size_t size = tez_internal(handle)->tez_fr.facedata_size;
    uint8_t* block = (uint8_t*)tez_malloc(size * size_t(n));
    if (!block) return tez_err_nomem;
    // For three records of 40 bytes behind a 16-byte header this asks for 136 bytes, with record i
    // at 16 + 40 * i.
    result_buffer_header* header = (result_buffer_header*)tez_malloc(
        sizeof(result_buffer_header) + sizeof(tez_face_recognition_result) * size_t(n));
    if (!header) {
        // The feature block has no owner yet, so it must be freed here or it would leak.
        tez_free(block);
        return tez_err_nomem;
    }
    header->block = block;
    tez_face_recognition_result* results = reinterpret_cast<tez_face_recognition_result*>(header + 1);
    for (int32_t i = 0; i < n; ++i) results[i].facedata.data = block + size * size_t(i);
    *out = results;
    return tez_success;
}

// Accepts null or the exact pointer that tez_face_recognition_create_result_buffer gave out. A
// pointer to a later record or to an array of the caller's has no header in front of it.
void tez_face_recognition_destroy_result_buffer(tez_face_recognition_result* results)
{
    if (!results) return;
    result_buffer_header* header = reinterpret_cast<result_buffer_header*>(results) - 1;
    // The block pointer lives inside the header, so the header has to be freed last.
    tez_free(header->block);
    tez_free(header);
}
