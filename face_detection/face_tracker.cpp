// Face tracker records: creation, reset and destruction.
#include <cstring>

#include "face_detection/face_tracker_internal.h"
#include "foundation/tez_engine.h"

// Succeeds only when the tracker holds both its core and its internal data, so a caller may
// dereference either afterwards.
tez_err check_status(const face_tracker_t* self)
{
    if (!self || !self->fd_core || !self->ft_internal) return tez_err_invalid_status;
    return tez_success;
}

// Accepts null because empty track slots are passed in too; the patch goes first, as its pointer
// lives in the struct.
void destroy_face_template(face_template_t* templ)
{
    if (!templ) return;
    tez_free(templ->patch);
    tez_free(templ);
}

// Each template is owned by exactly one slot: moving a track hands its
// template over and clears the source slot, so freeing all 64 slots never
// frees a template twice.
void free_all_face_templates(face_tracker_internal_data_t* data)
{
    for (int32_t i = 0; i < FACE_TRACKER_MAX_TRACKS; ++i) {
        destroy_face_template(data->tracks[i].template_);
        data->tracks[i].template_ = nullptr;
    }
}

// Scan markers that mean "not set in this frame".
static void clear_internal_data(face_tracker_internal_data_t* data)
{
    // Overwrites the template pointers without freeing them, so on a used block
    // free_all_face_templates must run first. Zeroing id_counter makes the next id 1.
    std::memset(data, 0, sizeof(*data));
    // Zero is a valid phase and level, so the unset marker has to be -1.
    data->first_phase = -1;
    data->first_level = -1;
    data->kalman_flag = 1;
}

static tez_err set_default_parameters(face_tracker_t* self, const tez_config* config, uint32_t max_num_faces,
                                      face_detector_core_t* fd_core)
{
    if (!config) TEZ_RAISE(tez_err_invalid_argument);
    face_detector_core_param_t core_param;
    TEZ_CHECK(face_detector_core_get_parameters(fd_core, &core_param));
    self->config = *config;
    if (!tez_engine_version_supported(config)) TEZ_RAISE(tez_err_invalid_status);
    // Capped by the fixed faces array of 32 entries: a request for 50 gives 32, a request for 5
    // stays 5.
    self->max_num_faces = max_num_faces < FACE_TRACKER_MAX_FACES ? max_num_faces : FACE_TRACKER_MAX_FACES;
    self->min_face_size = core_param.min_face_size;
    // Stored after the last check that can fail, so an error return leaves self->fd_core as it
    // was.
    self->fd_core = fd_core;
    self->ft_internal->kalman_flag = 1;
    return tez_success;
}

// Frees a partly built tracker; the core stays with the caller.
static void destroy_without_core(face_tracker_t* self)
{
    // Clearing the pointer first keeps face_tracker_destroy from destroying a core that the caller
    // still owns.
    self->fd_core = nullptr;
    face_tracker_destroy(self);
}

face_tracker_t* face_tracker_create(const tez_config* config, uint32_t max_num_faces, face_detector_core_t* fd_core)
{
    // Zeroed memory matters on the failure paths: destruction then finds ft_internal null if its
    // allocation failed.
    face_tracker_t* self = (face_tracker_t*)tez_calloc(1, sizeof(face_tracker_t));
    if (!self) {
        TEZ_LOG_EXCEPTION(tez_err_nomem);
        return nullptr;
    }
    self->ft_internal = (face_tracker_internal_data_t*)tez_calloc(1, sizeof(face_tracker_internal_data_t));
    if (!self->ft_internal) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem,
                               "self->ft_internal = (face_tracker_internal_data_t *)tez_calloc(1, "
                               "sizeof(face_tracker_internal_data_t))");
        destroy_without_core(self);
        return nullptr;
    }
    // Must precede set_default_parameters, since it wipes the whole block, including the flag set
    // there.
    clear_internal_data(self->ft_internal);
    tez_err err = set_default_parameters(self, config, max_num_faces, fd_core);
    if (err != tez_success) {
        TEZ_LOG_EXCEPTION_FROM(err, "set_default_parameters(self, config, max_num_faces, fd_core)");
        destroy_without_core(self);
        return nullptr;
    }
    return self;
}

void face_tracker_destroy(face_tracker_t* self)
{
    if (!self) return;
    face_detector_core_destroy(self->fd_core);
    if (self->ft_internal) {
        free_all_face_templates(self->ft_internal);
        tez_free(self->ft_internal);
    }
    tez_free(self);
}

tez_err face_tracker_reset(face_tracker_t* self)
{
    TEZ_CHECK(check_status(self));
    self->num_faces = 0;
    std::memset(self->faces, 0, sizeof(self->faces));
    self->core_result.num_faces = 0;
    // The pointer is dropped here, not freed.
    self->core_result.faces = nullptr;
    free_all_face_templates(self->ft_internal);
    clear_internal_data(self->ft_internal);
    // Comes last, so if the core's reset fails, the error is returned with the tracker's own state
    // already cleared.
    TEZ_CHECK(face_detector_core_reset(self->fd_core));
    return tez_success;
}

// Returns the tracker's own array, not a copy: a reset zeroes it and destruction frees it. A null
// tracker gives null and a count of 0.
const face_tracker_face_t* face_tracker_get_faces(const face_tracker_t* ft, int32_t* num_faces)
{
    if (num_faces) *num_faces = ft ? ft->num_faces : 0;
    return ft ? ft->faces : nullptr;
}
