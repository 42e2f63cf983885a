// Feature comparison: a coarse half-resolution score picks the best face of
// each person and the 20 best persons (decoys fill a smaller gallery), a fine
// key-point stage lets every key point name its nearest candidate, and the
// decision accepts, rejects or sends the winner to the support-vector check.
#include <cstring>

#include "face_recognition/face_feature_analyzer.h"
#include "foundation/tez_internal.h"

namespace {

// Reach of the neighbour search in key points: 1 gives a 3 x 3 window, or 3 pixels each way.
constexpr int32_t kCoarseRadius = 1;
// A reach of 2 gives a 5 x 5 window, or 6 pixels each way.
constexpr int32_t kFineRadius = 2;

// Slot 10 is bit 0x20 of byte 1. is_marked has to use the same bit order: it shifts that byte
// right by 5.
inline void set_mask(uint8_t* mask, int32_t k) { mask[k / 8] |= uint8_t(0x80u >> (k % 8)); }
inline bool is_marked(const uint8_t* mask, int32_t k) { return (mask[k / 8] >> (7 - k % 8)) & 1; }

// d is not checked. compare needs at most 19 decoys, because a database that is not empty supplies
// at least one candidate.
const uint8_t* decoy_feature(int32_t d)
{
    return decoy_features() + size_t(d) * FR_DECOY_FEATURE_SIZE;
}

// Linear search that returns the table position, or -1 for an unlisted id; compare also uses it to
// list each person once.
int32_t index_of_person_id(int32_t person_id, const int32_t* person_id_table, int32_t num_persons)
{
    for (int32_t i = 0; i < num_persons; ++i)
        if (person_id_table[i] == person_id) return i;
    return -1;
}

// Per-call working arrays, freed on every way out.
struct compare_buffers {
    // One score per slot, faces first and then decoys; -1 means the slot is no candidate, while 0
    // is a valid score.
    int32_t* similarities = nullptr;
    // The database index of the best face so far, by position in person_id_table.
    int32_t* max_similarity_index = nullptr;
    int32_t* person_id_table = nullptr;
    int32_t* top_similarity_fid = nullptr;
    int16_t* query = nullptr;
    int16_t* gallery = nullptr;
    // Early returns from the check macros depend on this destructor. The two descriptor arrays
    // come from the aligned allocator and need its own free function.
    ~compare_buffers()
    {
        tez_free(similarities);
        tez_free(max_similarity_index);
        tez_free(person_id_table);
        tez_free(top_similarity_fid);
        tez_free_aligned(query);
        tez_free_aligned(gallery);
    }
};

struct decision_buffers {
    // The first two arrays are indexed by slot, the third is a packed list of the marked slots.
    // find_the_most is filled for marked slots only, so other entries must not be read.
    int32_t* find_the_most = nullptr;
    int32_t* find_the_nearest = nullptr;
    int32_t* index_the_nearest = nullptr;
    ~decision_buffers()
    {
        tez_free(find_the_most);
        tez_free(find_the_nearest);
        tez_free(index_the_nearest);
    }
};

// Scores every face and leaves one score of 0 or more per person. The caller must have set all
// similarities to -1 and filled person_id_table from the same database entries.
tez_err get_similarities_3x3(face_feature_analyzer_internal_t* self, face_feature_database_t* database,
                             compare_buffers& b, int32_t db_num, int32_t num_persons)
{
    (void)self;
    for (int32_t i = 0; i < num_persons; ++i) b.max_similarity_index[i] = -1;
    for (int32_t k = 0; k < db_num; ++k) {
        const face_feature_data_t* current_feature = &database->database[k];
        unpack_feature(current_feature->feature, b.gallery);
        const int32_t s = get_similarity_3x3(b.query, b.gallery);
        int32_t current_person_index;
        // The lookup happens inside the assertion, so TEZ_ASSERT has to evaluate its argument in
        // every build.
        TEZ_ASSERT((current_person_index = index_of_person_id(current_feature->metadata.person_id, b.person_id_table, num_persons)) != -1);
        int32_t& kept = b.max_similarity_index[current_person_index];
        // Each person keeps its best face; the earlier one on equal scores.
        if (kept == -1) {
            kept = k;
            b.similarities[k] = s;
        } else if (s > b.similarities[kept]) {
            // The beaten face drops back to -1, otherwise one person could take several of the 20
            // places.
            b.similarities[kept] = -1;
            kept = k;
            b.similarities[k] = s;
        }
    }
    return tez_success;
}

// Keeps the top_k best scores in one pass: m places are filled and w is the position of the
// weakest. Then it marks the chosen slots in the mask, which later stages read instead of the
// list.
tez_err select_top_k_person_3x3(face_feature_analyzer_internal_t* self, face_feature_database_t* database,
                                int32_t decoy_num, int32_t top_k, compare_buffers& b, int32_t db_num)
{
    (void)database;
    const int32_t* similarities = b.similarities;
    int32_t* top = b.top_similarity_fid;
    for (int32_t i = 0; i < top_k; ++i) top[i] = -1;
    int32_t m = 0, w = 0;
    // The strict comparison keeps the starting position on a tie.
    auto weakest_from = [&](int32_t start) {
        int32_t at = start;
        for (int32_t p = 0; p < m; ++p)
            if (similarities[top[p]] < similarities[top[at]]) at = p;
        return at;
    };
    for (int32_t k = 0; k < db_num + decoy_num; ++k) {
        if (similarities[k] == -1) continue;
        if (m < top_k) {
            top[m++] = k;
            w = weakest_from(w);
        } else if (similarities[k] > similarities[top[w]]) {
            top[w] = k;
            // The replaced place may no longer be the weakest, so the search starts afresh.
            w = weakest_from(0);
        }
    }
    // Candidates are marked; an empty place takes the next decoy slot.
    std::memset(self->mask, 0, (self->num_max_db + 7) / 8);
    // With 5 faces of 3 persons, 17 places stay empty and slots 5 to 21 are marked, which is
    // exactly the decoy range compare sized.
    int32_t next_decoy = db_num;
    for (int32_t i = 0; i < top_k; ++i) set_mask(self->mask, top[i] != -1 ? top[i] : next_decoy++);
    return tez_success;
}

}  // namespace

// Counts query key points that have a close gallery descriptor nearby. Only every second row and
// column of the query is tried, 27 * 20 = 540 points at most, but the gallery window keeps full
// resolution so that small shifts still match.
int32_t get_similarity_3x3(const int16_t* query, const int16_t* gallery)
{
    int32_t score = 0;
    for (int32_t r = 0; r < NUM_Y_SAMPLES; r += 2)
        for (int32_t c = 0; c < NUM_X_SAMPLES; c += 2) {
            const int16_t* q = query + (r * NUM_X_SAMPLES + c) * FR_DESCRIPTOR_LENGTH;
            int32_t best = INT32_MAX;
            // The window is clipped at the grid edges; a corner point compares 4 positions instead
            // of 9.
            const int32_t y0 = r > kCoarseRadius ? r - kCoarseRadius : 0, y1 = r + kCoarseRadius < NUM_Y_SAMPLES ? r + kCoarseRadius : NUM_Y_SAMPLES - 1;
            const int32_t x0 = c > kCoarseRadius ? c - kCoarseRadius : 0, x1 = c + kCoarseRadius < NUM_X_SAMPLES ? c + kCoarseRadius : NUM_X_SAMPLES - 1;
            for (int32_t y = y0; y <= y1; ++y) {
                for (int32_t x = x0; x <= x1; ++x) {
                    const int32_t d = descriptor_distance(q, gallery + (y * NUM_X_SAMPLES + x) * FR_DESCRIPTOR_LENGTH);
                    if (d < best) best = d;
                }
            }
            // The limit applies to squared distances; its root, about 1351, is roughly a third of
            // the descriptor length of 4095.
            if (best < FR_MATCH_DISTANCE_LIMIT) ++score;
        }
    return score;
}

// Writes each query key point's smallest squared distance to row and counts the distinctive
// matches in vote. The distances are compared between candidates later, whereas the vote judges
// this gallery face alone.
void get_key_point_distances(const int16_t* query, const int16_t* gallery, int32_t* row, uint16_t* vote)
{
    uint16_t votes = 0;
    for (int32_t r = 0; r < NUM_Y_SAMPLES; ++r)
        for (int32_t c = 0; c < NUM_X_SAMPLES; ++c) {
            const int32_t k = r * NUM_X_SAMPLES + c;
            const int16_t* q = query + k * FR_DESCRIPTOR_LENGTH;
            int32_t d1 = INT32_MAX, d2 = INT32_MAX;
            // Even a clipped corner window holds 9 positions, so d2 always receives a real
            // distance.
            const int32_t y0 = r > kFineRadius ? r - kFineRadius : 0, y1 = r + kFineRadius < NUM_Y_SAMPLES ? r + kFineRadius : NUM_Y_SAMPLES - 1;
            const int32_t x0 = c > kFineRadius ? c - kFineRadius : 0, x1 = c + kFineRadius < NUM_X_SAMPLES ? c + kFineRadius : NUM_X_SAMPLES - 1;
            for (int32_t y = y0; y <= y1; ++y) {
                for (int32_t x = x0; x <= x1; ++x) {
                    const int32_t d = descriptor_distance(q, gallery + (y * NUM_X_SAMPLES + x) * FR_DESCRIPTOR_LENGTH);
                    if (d < d1) {
                        // The old best becomes second best, so it must be saved before d1 is
                        // overwritten.
                        d2 = d1;
                        d1 = d;
                    } else if (d < d2) {
                        d2 = d;
                    }
                }
            }
            row[k] = d1;
            // A vote needs the best distance below about 7/16 of the second best: with d2 = 1600
            // the bound is 700, so 699 votes and 700 does not. Two equal distances never vote, not
            // even two zeros.
            if (int64_t(7) * (d2 >> 4) > d1) ++votes;
        }
    *vote = votes;
}

// Lets each of the 2106 key points name the marked slot nearest to it, then judges the leader
// against the runner-up. The mask, and dist0 and vote for every marked slot, must be filled first.
// out receives the leader's vote and nearest count, or zeros for a decoy.
tez_err determine_person_id(face_feature_analyzer_internal_t* self, face_feature_database_t* database,
                            int32_t num_slots, int32_t out[2], int32_t* person, tez_bool preview,
                            fr_decision* decision)
{
    decision_buffers b;
    TEZ_CHECK_ALLOC(b.find_the_most = (int32_t*)tez_malloc(sizeof(int32_t)*num_slots));
    TEZ_CHECK_ALLOC(b.find_the_nearest = (int32_t*)tez_malloc(sizeof(int32_t)*num_slots));
    TEZ_CHECK_ALLOC(b.index_the_nearest = (int32_t*)tez_malloc(sizeof(int32_t)*num_slots));
    std::memset(b.find_the_nearest, 0, sizeof(int32_t) * num_slots);
    int32_t listed = 0;
    for (int32_t k = 0; k < num_slots; ++k)
        if (is_marked(self->mask, k)) {
            b.index_the_nearest[listed++] = k;
            b.find_the_most[k] = self->vote[k];
        }
    // The runner-up below needs a second slot.
    TEZ_ASSERT(listed >= 2);
    for (int32_t p = 0; p < FR_GF_KEY_POINT_SIZE; ++p) {
        int32_t nearest = b.index_the_nearest[0];
        for (int32_t i = 1; i < listed; ++i) {
            const int32_t k = b.index_the_nearest[i];
            // Ties stay with the lower slot, and since decoys lie behind the faces, a registered
            // face wins over a decoy at equal distance.
            if (self->dist0[k][p] < self->dist0[nearest][p]) nearest = k;
        }
        ++b.find_the_nearest[nearest];
    }
    int32_t best = b.index_the_nearest[0];
    for (int32_t i = 1; i < listed; ++i)
        if (b.find_the_nearest[b.index_the_nearest[i]] > b.find_the_nearest[best]) best = b.index_the_nearest[i];
    // Starting at -1 lets a slot that no key point named still become the runner-up.
    int32_t second = -1;
    for (int32_t i = 0; i < listed; ++i) {
        const int32_t k = b.index_the_nearest[i];
        if (k != best && (second < 0 || b.find_the_nearest[k] > b.find_the_nearest[second])) second = k;
    }
    const face_feature_data_t* face_feature = face_feature_database_get_face_feature(database, best);
    TEZ_ASSERT(face_feature != NULL);
    TEZ_ASSERT(face_feature_database_get_face_feature(database, second) != NULL);
    const int32_t bn = b.find_the_nearest[best], sn = b.find_the_nearest[second];
    const int32_t v = b.find_the_most[best];
    *person = face_feature->metadata.person_id;
    // compare gives decoys negative ids, so a negative winner means the query resembles no
    // registered person more than the decoys.
    if (*person < 0) {
        out[0] = 0;
        out[1] = 0;
        *decision = fr_decision_decoy;
        return tez_success;
    }
    out[0] = v;
    out[1] = bn;
    const int32_t vote_limit = self->decision_thresholds[preview ? 2 : 0];
    const int32_t nearest_limit = self->decision_thresholds[preview ? 3 : 1];
    // Any one of three rules is enough. With bn = 400, sn = 80 is certain as exactly 20 percent;
    // sn = 150 also needs a vote above the limit, 72 or more for stills; sn = 200 is not below
    // half and stays uncertain. Multiplying by 100 keeps the percentages in integers.
    const bool certain = bn >= nearest_limit || 100 * sn <= 20 * bn || (100 * sn < 50 * bn && v > vote_limit);
    *decision = certain ? fr_decision_certain : fr_decision_uncertain;
    return tez_success;
}

// Returns the person id or FR_UNKNOWN_PERSON and stores the same in person; a failed check can
// return an error code before person is written. The call changes the analyzer's tables and unused
// database entries, so concurrent calls must not share either object.
int32_t face_feature_analyzer_compare(face_feature_analyzer_internal_t* self, face_feature_database_t* database,
                                      const face_feature_data_t* query, int32_t out[2], int32_t* person,
                                      tez_bool preview)
{
    if (!self || !database || !database->database || !query || !query->feature || !out || !person)
        TEZ_RAISE(tez_err_invalid_argument);
    const int32_t db_num = database->num_database;
    // With no faces the answer is unknown at once, without a contest among decoys alone.
    if (db_num == 0) {
        *person = FR_UNKNOWN_PERSON;
        out[0] = out[1] = 0;
        return FR_UNKNOWN_PERSON;
    }
    compare_buffers b;
    TEZ_CHECK_ALLOC(b.person_id_table = (int32_t*)tez_malloc(sizeof(int32_t)*MAX_PERSONS_IN_DATABASE));
    int32_t num_persons = 0;
    for (int32_t k = 0; k < db_num; ++k) {
        const int32_t id = database->database[k].metadata.person_id;
        if (index_of_person_id(id, b.person_id_table, num_persons) != -1) continue;
        const int32_t i = num_persons;
        // Tested before the write below, so the table cannot overrun.
        TEZ_ASSERT(i<MAX_PERSONS_IN_DATABASE);
        b.person_id_table[num_persons++] = id;
    }
    // Persons are counted, not faces: 10 faces of 3 persons need 17 decoys and therefore 27 slots.
    const int32_t decoy_num = num_persons < FR_GF_MIN_GALLERY_SIZE ? FR_GF_MIN_GALLERY_SIZE - num_persons : 0;
    // Decoy slots use free database entries and analyzer rows past the faces.
    TEZ_ASSERT(db_num + decoy_num <= database->max_db && db_num + decoy_num <= self->num_max_db);
    init_distance_info(self, db_num + decoy_num);
    TEZ_CHECK_ALLOC(b.similarities = (int32_t*)tez_malloc(sizeof(int32_t)*(db_num + decoy_num)));
    TEZ_CHECK_ALLOC(b.max_similarity_index = (int32_t*)tez_malloc(sizeof(int32_t)*MAX_PERSONS_IN_DATABASE));
    TEZ_CHECK_ALLOC(b.top_similarity_fid = (int32_t*)tez_malloc(sizeof(int32_t)*FR_GF_MIN_GALLERY_SIZE));
    TEZ_CHECK_ALLOC(b.query = (int16_t*)tez_malloc_aligned(FEATURE_SIZE, 16));
    TEZ_CHECK_ALLOC(b.gallery = (int16_t*)tez_malloc_aligned(FEATURE_SIZE, 16));
    // This must precede scoring; decoy slots keep the -1 and so never compete in the coarse
    // selection.
    for (int32_t k = 0; k < db_num + decoy_num; ++k) b.similarities[k] = -1;
    unpack_feature(query->feature, b.query);
    TEZ_CHECK(get_similarities_3x3(self, database, b, db_num, num_persons));
    // The 20 has to match FR_GF_MIN_GALLERY_SIZE, which sizes the list of chosen slots and
    // decoy_num.
    TEZ_CHECK(select_top_k_person_3x3(self, database, decoy_num, 20, b, db_num));

    int32_t c = 0;
    for (int32_t k = 0; k < db_num; ++k) {
        // The costly fine stage runs only for the chosen face of each selected person, at most 20
        // in all.
        if (!is_marked(self->mask, k)) continue;
        unpack_feature(database->database[k].feature, b.gallery);
        get_key_point_distances(b.query, b.gallery, self->dist0[k], &self->vote[k]);
        ++c;
    }
    // Below 20 persons, c equals their number, so this loop fills the very slots the selection
    // marked for decoys.
    for (int32_t d = 0; c < FR_GF_MIN_GALLERY_SIZE && d < FR_GF_MIN_GALLERY_SIZE - c; ++d) {
        const int32_t s = db_num + d;
        face_feature_data_t* entry = face_feature_database_get_face_feature(database, s);
        TEZ_ASSERT(entry != NULL);
        unpack_feature(decoy_feature(d), b.gallery);
        get_key_point_distances(b.query, b.gallery, self->dist0[s], &self->vote[s]);
        // c is at least 1 here, so the id is below zero even for d = 0; with 3 persons the ids run
        // from -3 to -19.
        entry->metadata.person_id = -(c + d);
        set_mask(self->mask, s);
    }

    fr_decision decision = fr_decision_decoy;
    int32_t candidate = FR_UNKNOWN_PERSON;
    const tez_err err = determine_person_id(self, database, db_num + decoy_num, out, &candidate, preview, &decision);
    if (err != tez_success)
        TEZ_LOG_EXCEPTION_FROM(err, "determine_person_id(self, database, db_num + decoy_num, out, person, preview)");
    if (err == tez_success && decision == fr_decision_certain) {
        *person = candidate;
        return candidate;
    }
    // Only an uncertain winner pays for the support-vector check, and any result other than 1,
    // including an error code, rejects it.
    if (err == tez_success && decision == fr_decision_uncertain &&
        face_feature_analyzer_verify_face_svm(self, database, query, candidate, out[1], preview) == 1) {
        *person = candidate;
        return candidate;
    }
    *person = FR_UNKNOWN_PERSON;
    // Only the vote is cleared: after a rejected uncertain winner out[1] still holds its nearest
    // count.
    out[0] = 0;
    return FR_UNKNOWN_PERSON;
}
