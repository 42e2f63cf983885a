// Preview recognition: one track per tracking id, a per-frame budget of
// recognitions, and the decision of a person per track from its history.
#include <cstring>

#include "face_recognition/tez_face_recognition_internal.h"
#include "foundation/tez_internal.h"

namespace {

constexpr int32_t kMaxSlots = FACE_RECOGNIZER_MAX_PERSON_IN_IMAGE;
// One recognition decides by itself only above this value: 201 is enough, 200 is not.
constexpr int32_t kDecisionSimilarity = 200;
constexpr int32_t kDecisionRunLength = 20;  // a run longer than this decides
// A track with this many recognitions and no decision is passed over until a frame's scan gets
// through all its faces.
constexpr int32_t kMaxUndecided = 5;

// Gives each face its track's slot, starting new tracks in the lowest free slots.
void recognize_info_update(recognize_info_t* ri, int32_t n, const int32_t* tracking_ids, int32_t* face_slot)
{
    // Known ids are matched for all faces before new tracks are placed; otherwise a new face could
    // take a slot that a later face still owns. With ids 7 and 9 in slots 0 and 1, a frame with
    // ids 9 and 4 keeps 9 in slot 1 and starts 4 in slot 0.
    bool taken[kMaxSlots] = {};
    for (int32_t i = 0; i < n; ++i) {
        face_slot[i] = -1;
        // The search covers just the slots of the previous update, so a track absent from one
        // update is forgotten, and the 0 left in a free slot cannot match a face whose id is 0.
        for (int32_t k = 0; k < ri->num_tracks; ++k) {
            const int32_t s = ri->track_order[k];
            if (s < 0 || taken[s] || ri->tracking_info[s].tracking_id != tracking_ids[i]) continue;
            face_slot[i] = s;
            taken[s] = true;
            break;
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        if (face_slot[i] >= 0) continue;
        int32_t s = 0;
        while (taken[s]) ++s;  // n <= 30 faces, so a slot is always free
        taken[s] = true;
        face_slot[i] = s;
        ri->tracking_info[s].tracking_id = tracking_ids[i];
        reset_track(&ri->tracking_info[s]);
    }
    for (int32_t s = 0; s < kMaxSlots; ++s)
        if (!taken[s]) ri->tracking_info[s].tracking_id = 0;
    for (int32_t k = 0; k < kMaxSlots; ++k) ri->track_order[k] = k < n ? face_slot[k] : -1;
    ri->num_tracks = n;
}

bool is_decided(const tracking_info_t& t) { return t.decided_person != FR_UNKNOWN_PERSON; }

// Picks the faces to recognize in this frame; returns their number.
int32_t choose_faces_to_recognize(recognize_info_t* ri, int32_t n, const int32_t* face_slot, uint32_t budget,
                                  int32_t* chosen)
{
    const int32_t B = int32_t(budget);
    int32_t c = 0;
    // Decided tracks are not recognized again but still use up the budget: with a budget of 5 and
    // three decided tracks, at most two others are chosen.
    for (int32_t i = 0; i < n && c < B; ++i)
        if (is_decided(ri->tracking_info[face_slot[i]])) ++c;
    int32_t m = 0;
    int32_t i = 0;
    for (; i < n; ++i) {
        // Leaving here keeps i below n, which tells the step after the loop that some face had no
        // turn.
        if (c >= B) break;
        const tracking_info_t& t = ri->tracking_info[face_slot[i]];
        if (is_decided(t)) continue;
        if (t.state == FR_TRACK_NEW || (t.state == FR_TRACK_UNDECIDED && t.undecided_count < kMaxUndecided)) {
            chosen[m++] = i;
            ++c;
        }
    }
    // Every face had its turn: paused tracks may be recognized again.
    if (i == n)
        for (int32_t f = 0; f < n; ++f) {
            // The restart takes effect in the next frame, since the choice for this one is already
            // made. Person history and run length are left alone, so a run can pass 20 over
            // several rounds of five.
            tracking_info_t& t = ri->tracking_info[face_slot[f]];
            if (t.state == FR_TRACK_UNDECIDED && t.undecided_count == kMaxUndecided) {
                t.state = FR_TRACK_NEW;
                t.undecided_count = 0;
            }
        }
    return m;
}

void set_undecided(tracking_info_t& t)
{
    t.decided_person = FR_UNKNOWN_PERSON;
    t.state = FR_TRACK_UNDECIDED;
    ++t.undecided_count;
}

void set_decided(tracking_info_t& t, int32_t person)
{
    t.decided_person = person;
    t.state = FR_TRACK_DECIDED;
    t.undecided_count = 0;
}

// A person is decided for one track only: the lower similarity loses, the
// earlier face on a tie.
void keep_one_track_per_person(recognize_info_t* ri, int32_t n, const int32_t* face_slot)
{
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i + 1; j < n; ++j) {
            tracking_info_t& a = ri->tracking_info[face_slot[i]];
            tracking_info_t& b = ri->tracking_info[face_slot[j]];
            // Once a has lost, it is undecided and drops out of its remaining comparisons.
            if (!is_decided(a) || a.decided_person != b.decided_person) continue;
            tracking_info_t& loser = a.similarity_history[a.history_index] > b.similarity_history[b.history_index] ? b : a;
            // The loser goes back to new with its undecided count still 0 from set_decided, so it
            // can be chosen again in the next frame.
            loser.decided_person = FR_UNKNOWN_PERSON;
            loser.state = FR_TRACK_NEW;
            loser.similarity_history[loser.history_index] = 0;
        }
}

}  // namespace

// The rules apply in a fixed order: an unknown person leaves the track undecided, five equal known
// entries decide, then a similarity above 200 decides for the latest person, then a candidate run
// of more than 20.
void decide_person(tracking_info_t& t)
{
    const int32_t r = t.person_history[t.history_index];
    const int32_t s = t.similarity_history[t.history_index];
    // The run is counted before the early return for an unknown person, so such a recognition
    // lengthens or restarts it too.
    if (t.candidate_person != t.run_person) {
        t.run_person = t.candidate_person;
        t.run_length = 1;
    } else {
        ++t.run_length;
    }
    if (r == FR_UNKNOWN_PERSON) {
        // In preview decided_person is already unknown here, because decided tracks are not chosen
        // for recognition.
        t.state = FR_TRACK_UNDECIDED;
        ++t.undecided_count;
        return;
    }
    bool all_same = true;
    for (int32_t p : t.person_history)
        if (p != t.person_history[0] || p == FR_UNKNOWN_PERSON) all_same = false;
    if (all_same)
        set_decided(t, t.person_history[0]);
    else if (s > kDecisionSimilarity)
        set_decided(t, r);
    else if (t.run_person == FR_UNKNOWN_PERSON || t.run_length <= kDecisionRunLength)
        set_undecided(t);
    else
        set_decided(t, t.run_person);
}

tez_err face_recognizer_run_in_preview(face_recognizer_t* self, const uint8_t* src_img, int32_t src_w,
                                       int32_t src_h, int32_t num_faces, const tez_point* left_eyes,
                                       const tez_point* right_eyes, const int32_t* tracking_ids,
                                       tez_face_recognition_result* results)
{
    if (!self || !src_img || !left_eyes || !right_eyes || !tracking_ids || !results || src_w < 0 || src_h < 0 ||
        num_faces < 0)
        TEZ_RAISE(tez_err_invalid_argument);
    TEZ_CHECK(check_status(self));
    const int32_t n = num_faces < kMaxSlots ? num_faces : kMaxSlots;
    // This comes before any track is touched, so a result without feature memory leaves the tracks
    // as they were. Faces past the 30th are ignored and their results are not written.
    for (int32_t i = 0; i < n; ++i)
        if (!results[i].facedata.data) TEZ_RAISE(tez_err_invalid_argument);
    recognize_info_t* ri = &self->recognize_info;
    int32_t face_slot[kMaxSlots];
    recognize_info_update(ri, n, tracking_ids, face_slot);

    int32_t chosen[kMaxSlots];
    const int32_t num_faces_actual =
        choose_faces_to_recognize(ri, n, face_slot, self->params.max_num_faces_per_frame, chosen);
    tez_point left_eyes_actual[kMaxSlots], right_eyes_actual[kMaxSlots];
    int32_t recognize_info_index[kMaxSlots];
    // Packs the chosen faces to the front for the core. If face 2 sits in slot 0 and is chosen
    // first, entry 0 gets its eyes and slot 0, and that slot index leads back to its track.
    for (int32_t k = 0; k < num_faces_actual; ++k) {
        left_eyes_actual[k] = left_eyes[chosen[k]];
        right_eyes_actual[k] = right_eyes[chosen[k]];
        recognize_info_index[k] = face_slot[chosen[k]];
    }
    TEZ_ASSERT(face_recognizer_run_core(self, src_img, src_w, src_h, num_faces_actual, left_eyes_actual, right_eyes_actual, recognize_info_index, tez_true) >= 0);
    for (int32_t k = 0; k < num_faces_actual; ++k) decide_person(ri->tracking_info[recognize_info_index[k]]);
    // Runs before the results are written, so that a track losing its person reports an unknown
    // one in this same frame.
    keep_one_track_per_person(ri, n, face_slot);
    // A track not recognized since it started reports what its slot last
    // held (zeros for a slot never used): starting a track resets only its
    // history and decision.
    for (int32_t i = 0; i < n; ++i) {
        const tracking_info_t& t = ri->tracking_info[face_slot[i]];
        TEZ_CHECK(write_result(self, &t, t.decided_person, &results[i]));
    }
    // The indices advance last, because decide_person and keep_one_track_per_person read the entry
    // just written. After 4 the index wraps to 0.
    for (int32_t k = 0; k < num_faces_actual; ++k) {
        tracking_info_t& t = ri->tracking_info[recognize_info_index[k]];
        t.history_index = (t.history_index + 1) % FR_HISTORY_LENGTH;
    }
    return tez_success;
}
