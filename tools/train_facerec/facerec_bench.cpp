/*
 * Turns faces into feature vectors at several sizes, compares drawn galleries with probes, and
 * prints the counts as tables that are also returned as text. The output of describe_persons feeds
 * run_benchmark, where each draw passes through compare_draw and the resulting Outcomes are added
 * to Tally objects that the tables merge. report_refiner measures the eye refiner alone;
 * report_yale_light measures it by light and then repeats the gallery comparison with other eye
 * points. Random choices come from keys built of the seed and indices, so thread scheduling does
 * not affect them. An empty feature vector marks a face that could not be described.
 */
#include "facerec_bench.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <tuple>

#include "face_recognition/tez_face_recognition_internal.h"

namespace facerec {

// The table must stay symmetric about 1.0, entry i times entry ns - 1 - i giving 1, because
// run_benchmark finds the gallery scale 1 / kScales[s] by mirroring the index. kNativeScale has to
// point at the 1.0 entry, since describe_persons takes the image there without rescaling.
const std::vector<double> kScales = {1 / 1.7, 1 / 1.43, 1 / 1.18, 1.0, 1.18, 1.43, 1.7};

namespace {

tez_config tool_config()
{
    // Value initialisation leaves each field other than the version zero or null.
    tez_config c{};
    c.version = {1, 0, 1, 0, "facerec tool"};
    return c;
}

// printf into the returned text and stdout.
void emit(std::string& text, const char* fmt, ...)
{
    // One call can put out at most 2047 characters; vsnprintf cuts the rest, in stdout and in the
    // returned text alike. Wide table rows are therefore built from several calls.
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::fputs(buf, stdout);
    text += buf;
}

// An empty denominator gives 0 instead of NaN, so a tally without impostors counts as 0% accepted
// and passes the one percent limit at each threshold.
double pct(long a, long b) { return b ? 100.0 * double(a) / double(b) : 0.0; }

// Fisher-Yates driven by keyed numbers, the same on every platform.
void keyed_shuffle(std::vector<int>& v, uint64_t key)
{
    // Position i draws its own number from mix_key(key, i), so no generator state is carried
    // along. Lists of zero or one element are left as they are.
    for (size_t i = v.size(); i > 1; --i) {
        // With i = 5 and a uniform value of 0.7, j is 3 and v[4] changes places with v[3]. The min
        // below keeps j inside the unshuffled part should the product ever reach i.
        const size_t j = size_t(key_uniform(mix_key(key, i)) * double(i));
        std::swap(v[i - 1], v[std::min(j, i - 1)]);
    }
}

// The defaults describe a probe that was never compared: compare_draw leaves them in place when
// the probe has no features, and Tally then counts it as a probe without an answer.
struct Outcome {
    int32_t person = FR_UNKNOWN_PERSON;  // result of the comparison
    int32_t similarity = 0;
    int8_t decision = -1;  // fr_decision of the winner, -1 when not compared
    // Set only with diagnose, when the decision was uncertain and the comparison still returned a
    // person.
    bool svm_yes = false;
    // With diagnose: the person of the slot with the most nearest key points
    // (negative for a decoy), and of the registered slot with the most nearest
    // key points among the registered faces alone.
    int32_t top = 0, top_registered = 0;
    // Both stay 0 when fewer than two registered slots took part in the comparison.
    int16_t top_registered_count = 0, second_registered_count = 0;  // nearest key points of the two best
};

// The registered person whose faces hold the nearest descriptor of the most
// query key points, decoys left out: the rank-1 answer of a plain
// nearest-neighbour recogniser over the distances the comparison computed.
// Also the nearest counts of that person and of the next best.
void nearest_registered_person(const face_feature_analyzer_internal_t* an, const face_feature_database_t* db,
                               Outcome& o)
{
    // Collects the database slots whose mask bit is set. Bits run from the highest down, so slot
    // 10 is tested in byte 1 with 0x80 >> 2 = 0x20.
    std::vector<int> slots;
    for (int32_t k = 0; k < db->num_database; ++k)
        if (an->mask[k / 8] & (0x80 >> (k % 8))) slots.push_back(k);
    // A runner-up needs a second slot; without one the outcome keeps its zeros, and person 0 never
    // equals a registered id, which start at 1.
    if (slots.size() < 2) return;
    std::vector<int> count(slots.size(), 0);
    // Each key point gives one vote to the slot with the smallest distance. The comparison is
    // strict, so a tie goes to the lower slot, and the votes add up to FR_GF_KEY_POINT_SIZE.
    for (int p = 0; p < FR_GF_KEY_POINT_SIZE; ++p) {
        size_t best = 0;
        for (size_t i = 1; i < slots.size(); ++i)
            if (an->dist0[slots[i]][p] < an->dist0[slots[best]][p]) best = i;
        ++count[best];
    }
    const size_t best = size_t(std::max_element(count.begin(), count.end()) - count.begin());
    o.top_registered = db->database[slots[best]].metadata.person_id;
    o.top_registered_count = int16_t(count[best]);
    // Puts the winner below any real count, so that the next max_element finds the best of the
    // other slots.
    count[best] = -1;
    o.second_registered_count = int16_t(*std::max_element(count.begin(), count.end()));
}

// One gallery draw: registered faces per person and the probes.
struct Draw {
    // The draw holds indices only; the images and features stay in Identities and HeldOutFeatures,
    // and compare_draw picks the scale. That lets one draw be compared at many size ratios with
    // the same persons and faces.
    int dataset = 0, k = 1, persons = 0;
    std::vector<std::vector<int>> registered;  // per registered person: face indices
    std::vector<int> registered_person;        // per registered person: person index
    std::vector<int> probe_face, probe_person;  // person: 1-based registered id, 0 impostor
};

// Compares every probe of a draw at probe scale `ps` against the gallery at
// scale `gs`, one database and analyzer per worker.
std::vector<Outcome> compare_draw(const Draw& d, const HeldOutFeatures& feats, const std::vector<int>& slot_of_face,
                                  int gs, int ps, const BenchOptions& opt)
{
    // The result is parallel to probe_face: entry i belongs to probe i, whichever worker handled
    // it.
    std::vector<Outcome> out(d.probe_face.size());
    // No more workers than probes are started, as each builds the whole gallery again, but there
    // is at least one even for a draw without probes.
    const int workers = std::max(1, std::min<int>(g_threads, int(d.probe_face.size())));
    parallel_for(workers, [&](int w) {
        // The comparison leaves its mask and distances in the analyzer, so workers cannot share
        // one.
        const tez_config config = tool_config();
        face_feature_database_t* db = face_feature_database_create(&config, FR_MAX_FACES_IN_DATABASE, FEATURE_SIZE);
        face_feature_analyzer_internal_t* an = face_feature_analyzer_create(&config, FR_MAX_FACES_IN_DATABASE);
        // A null opt.svm keeps the model the analyzer was created with.
        if (opt.svm) an->svm_model = opt.svm;
        int64_t id = 1;
        for (size_t p = 0; p < d.registered.size(); ++p)
            for (int f : d.registered[p]) {
                const std::vector<uint8_t>& feat = feats.feature[slot_of_face[f]][gs];
                // A registered face without features at this gallery scale is left out and uses up
                // no id. Its person can end up with fewer faces, or none, while that person's
                // probes still count as genuine.
                if (feat.empty()) continue;
                // The person id is the position in d.registered plus one. The Draw's probe_person
                // uses the same numbering, which leaves 0 free to mean an impostor.
                const face_feature_metadata_t m{id, int32_t(p + 1), uint32_t(id)};
                ++id;
                face_feature_database_add(db, &m, feat.data(), FEATURE_SIZE);
            }
        // Workers take probes in strides: with four of them, worker 1 handles probes 1, 5, 9 and
        // so on. No two write the same element of out, so no lock is needed.
        for (size_t i = size_t(w); i < d.probe_face.size(); i += size_t(workers)) {
            const std::vector<uint8_t>& feat = feats.feature[slot_of_face[d.probe_face[i]]][ps];
            if (feat.empty()) continue;  // the caller gets an error: not recognized
            // feats is const and read by several workers, so the query gets writable bytes of its
            // own.
            std::vector<uint8_t> q = feat;
            face_feature_data_t query{};
            query.feature = q.data();
            int32_t res[2] = {0, 0}, person = FR_UNKNOWN_PERSON;
            face_feature_analyzer_compare(an, db, &query, res, &person, tez_false);
            Outcome& o = out[i];
            o.person = person;
            o.similarity = res[0];
            if (opt.diagnose) {
                // The decision is taken a second time into separate variables, so that the person
                // and similarity stored above remain those of the comparison itself.
                int32_t r2[2], p2;
                fr_decision kind = fr_decision_decoy;
                // Slots are the registered faces plus decoys that fill the gallery up to
                // FR_GF_MIN_GALLERY_SIZE persons. The fill depends on the number of persons, not
                // faces, so a second face of a person does not replace a decoy.
                const int32_t slots = db->num_database + (db->num_persons < FR_GF_MIN_GALLERY_SIZE
                                                               ? FR_GF_MIN_GALLERY_SIZE - db->num_persons
                                                               : 0);
                if (determine_person_id(an, db, slots, r2, &p2, tez_false, &kind) == tez_success) {
                    o.decision = int8_t(kind);
                    o.top = p2;
                }
                // kind starts as decoy, so a failed call above leaves decision at -1 and this flag
                // false.
                o.svm_yes = kind == fr_decision_uncertain && person != FR_UNKNOWN_PERSON;
                // Must run before the next comparison, because it reads the mask and distances
                // which this one left in the analyzer.
                nearest_registered_person(an, db, o);
            }
        }
        face_feature_analyzer_destroy(an);
        face_feature_database_destroy(db);
    });
    return out;
}

// Keeps raw counts rather than percentages, so that draws, sets and scales can be merged before a
// share is taken. Genuine probes without an answer are not stored; they are probes minus right
// minus wrong.
struct Tally {
    long probes = 0, right = 0, wrong = 0, impostors = 0, accepted = 0;
    // Similarity histograms of right answers and accepted impostors.
    std::vector<long> right_at, accepted_at;
    // Where the decision ended: certain, uncertain and verified, uncertain
    // and rejected, decoy, per genuine probe and impostor.
    long kinds[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    // Both histograms cover 0 to FR_EXACT_MATCH_SIMILARITY + 1 in each Tally, which is what lets
    // merge add them index by index.
    Tally() : right_at(FR_EXACT_MATCH_SIMILARITY + 2, 0), accepted_at(FR_EXACT_MATCH_SIMILARITY + 2, 0) {}
    void add(const Outcome& o, int truth)
    {
        // Clamping keeps a similarity outside the expected range within the histograms.
        const int s = std::clamp<int>(o.similarity, 0, FR_EXACT_MATCH_SIMILARITY + 1);
        // Decoys carry negative ids, so an answer counts as accepted only when it names a positive
        // person.
        const bool accepted_any = o.person != FR_UNKNOWN_PERSON && o.person > 0;
        if (truth > 0) {
            ++probes;
            if (o.person == truth) {
                ++right;
                ++right_at[s];
            } else if (accepted_any) {
                ++wrong;
            }
        } else {
            ++impostors;
            if (accepted_any) {
                ++accepted;
                ++accepted_at[s];
            }
        }
        // Without diagnose the decision stays -1 and kinds remains zero. The same holds for a
        // probe without features, so the four shares of a row can add up to less than 100%.
        if (o.decision >= 0) {
            const int k = o.decision == fr_decision_certain ? 0
                          : o.decision == fr_decision_uncertain ? (o.svm_yes ? 1 : 2)
                                                                 : 3;
            ++kinds[truth > 0 ? 0 : 1][k];
        }
    }
    void merge(const Tally& t)
    {
        probes += t.probes;
        right += t.right;
        wrong += t.wrong;
        impostors += t.impostors;
        accepted += t.accepted;
        for (size_t i = 0; i < right_at.size(); ++i) {
            right_at[i] += t.right_at[i];
            accepted_at[i] += t.accepted_at[i];
        }
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 4; ++b) kinds[a][b] += t.kinds[a][b];
    }
    // Right answers (share of probes) and accepted impostors (share of
    // impostors) with similarity >= t, for every t from high to low.
    void sweep(std::vector<double>& right_share, std::vector<double>& imp_share) const
    {
        // The histograms hold accepted answers only, so threshold 0 gives the engine's own
        // decision and higher thresholds can only take answers away.
        const int n = int(right_at.size());
        right_share.assign(n, 0.0);
        imp_share.assign(n, 0.0);
        // Running sums from the top give each threshold its share in one pass. Two right answers
        // at similarities 7 and 5 among 4 probes give 25% at threshold 6 and 50% at threshold 5.
        long r = 0, a = 0;
        for (int t = n - 1; t >= 0; --t) {
            r += right_at[t];
            a += accepted_at[t];
            right_share[t] = pct(r, probes);
            imp_share[t] = pct(a, impostors);
        }
    }
    // The most right answers with at most 1% of impostors accepted.
    double right_at_one_percent() const
    {
        std::vector<double> r, a;
        sweep(r, a);
        // Best stays 0 when even the highest threshold lets in more than 1%. With fewer than 100
        // impostor probes a single accepted one already exceeds the limit, so there the threshold
        // must reject them all.
        double best = 0;
        for (size_t t = 0; t < r.size(); ++t)
            if (a[t] <= 1.0) best = std::max(best, r[t]);
        return best;
    }
};

}  // namespace

// Returns true only with a complete feature of FEATURE_SIZE bytes. With refine the normalizer
// starts from the given eyes and refines them; without it the same points are passed as both the
// starting and the refined eyes, so the warp uses them unchanged.
bool describe_face(const Gray& g, const tez_point& left, const tez_point& right, std::vector<uint8_t>& feature,
                   bool refine)
{
    // Cleared first, so that a failure leaves the vector empty, which is the mark that callers
    // test for.
    feature.clear();
    const tez_config config = tool_config();
    face_normalizer_t* nz = face_normalizer_create(&config);
    // Normalizer and analyzer belong to this one call, so several workers can describe faces at
    // the same time.
    face_feature_analyzer_internal_t* an = face_feature_analyzer_create(&config, 1);
    const tez_err normalized = !nz ? tez_err_nomem
                               : refine ? face_normalizer_run(nz, g.px.data(), g.w, g.h, &left, &right)
                                        : face_normalizer_run_refined(nz, g.px.data(), g.w, g.h, &left, &right, &left, &right);
    // The order of the tests matters: the normalizer's result is read only after both objects
    // exist and normalizing has succeeded.
    bool ok = nz && an && normalized == tez_success &&
              face_feature_analyzer_extract_feature(an, face_normalizer_get_result(nz)) == FEATURE_SIZE;
    // The feature lies inside the analyzer, so it has to be copied out before the analyzer is
    // destroyed.
    if (ok) feature.assign(an->extracted_feature.feature, an->extracted_feature.feature + FEATURE_SIZE);
    face_normalizer_destroy(nz);
    face_feature_analyzer_destroy(an);
    return ok;
}

// Selects the persons whose held_out flag equals the argument. The result is addressed as
// feature[slot][scale], with slot_of_face leading from an index in ids.faces to the slot.
FaceFeatures describe_persons(const Identities& ids, bool held_out, uint64_t seed, bool exact_eyes)
{
    FaceFeatures h;
    // A slot of -1 marks a face that was not selected or has no image; users of the table check
    // for it before indexing.
    h.slot_of_face.assign(ids.faces.size(), -1);
    for (size_t f = 0; f < ids.faces.size(); ++f)
        if (ids.persons[ids.faces[f].person].held_out == held_out && !ids.faces[f].image.px.empty()) {
            h.slot_of_face[f] = int(h.faces.size());
            h.faces.push_back(int(f));
        }
    const int ns = int(kScales.size());
    // Sized in full before the workers start, so each job fills a vector of its own and nothing is
    // reallocated under them.
    h.feature.assign(h.faces.size(), std::vector<std::vector<uint8_t>>(ns));
    parallel_for(int(h.faces.size()) * ns, [&](int job) {
        // A job number packs slot and scale: with seven scales, job 17 is slot 2 at scale 3.
        const int i = job / ns, s = job % ns;
        const Face& face = ids.faces[h.faces[i]];
        const Gray g = s == kNativeScale ? face.image : rescale(face.image, kScales[s]);
        // The factors come from the real sizes, since a rescaled image has whole pixels: a width
        // of 101 that becomes 59 at 1 / 1.7 gives 0.584, not 0.588, and the eyes must follow the
        // pixels.
        const float fx = float(g.w) / float(face.image.w), fy = float(g.h) / float(face.image.h);
        const Eyes e = {face.eyes[0] * fx, face.eyes[1] * fy, face.eyes[2] * fx, face.eyes[3] * fy};
        tez_point l, r;
        if (exact_eyes) {
            l = {int(std::lround(e[0])), int(std::lround(e[1]))};
            r = {int(std::lround(e[2])), int(std::lround(e[3]))};
        } else {
            // The key holds the face's index in ids and the scale, face 5 at scale 2 giving 322,
            // so every pair gets its own disturbance. The factor 64 has to stay above the number
            // of scales.
            detector_eyes(e, g.w, g.h, mix_key(seed, uint64_t(h.faces[i]) * 64 + uint64_t(s)), &l, &r);
        }
        // The returned flag is not needed, as a failed face keeps an empty vector in its place.
        describe_face(g, l, r, h.feature[i][s]);
    });
    return h;
}

// Starts the refiner from disturbed eye points and compares the error before and after it, one
// table row for each combination of set, scale and kind of start. No features or galleries are
// involved.
std::string report_refiner(const std::vector<EyeFace>& bioid, const std::vector<EyeFace>& faces5, uint64_t seed)
{
    std::string text;
    struct Row {
        const char* name;
        const std::vector<EyeFace>* set;
        int glasses;  // -1 all, 0 without, 1 with
        double scale;
        bool wide;  // starts further off than a detector's
    };
    std::vector<Row> rows;
    for (double s : {0.35, 0.5, 0.7, 1.0, 1.4, 2.0}) rows.push_back({"BioID held out", &bioid, -1, s, false});
    for (double s : {0.5, 1.0}) rows.push_back({"BioID held out, wide starts", &bioid, -1, s, true});
    for (double s : {1.0, 2.0})
        for (int g : {0, 1})
            rows.push_back({g ? "faces_5pt testing, glasses" : "faces_5pt testing, no glasses", &faces5, g, s, false});
    emit(text, "\n| faces | scale | eye distance | faces | <= 0.05 start, refined | <= 0.10 start, refined | offset along, across |\n");
    emit(text, "|---|---|---|---|---|---|---|\n");
    for (const Row& row : rows) {
        std::vector<int> idx;
        for (int i = 0; i < int(row.set->size()); ++i) {
            const EyeFace& e = (*row.set)[i];
            if (e.held_out && (row.glasses < 0 || int(e.glasses) == row.glasses)) idx.push_back(i);
        }
        const int kStarts = 2;
        // A before of -1 marks a start whose refinement failed; the summing loop skips it.
        struct R {
            float before, after, along, across, d;
        };
        std::vector<R> res(idx.size() * kStarts, R{-1, -1, 0, 0, 0});
        parallel_for(int(idx.size()), [&](int j) {
            const EyeFace& e = (*row.set)[idx[j]];
            const Gray g = row.scale == 1.0 ? e.image : rescale(e.image, row.scale);
            const float fx = float(g.w) / float(e.image.w), fy = float(g.h) / float(e.image.h);
            const Eyes t = {e.eyes[0] * fx, e.eyes[1] * fy, e.eyes[2] * fx, e.eyes[3] * fy};
            // Errors are divided by the eye distance at this scale, so rows of different scales
            // can be compared.
            const float d = eye_distance(t);
            for (int k = 0; k < kStarts; ++k) {
                tez_point l, r, rl, rr;
                // The scale is left out of the key on purpose of comparison: a face draws the same
                // random numbers in each row, so differences between rows do not come from other
                // draws. Face 10, start 1 gives 81.
                const uint64_t key = mix_key(seed, uint64_t(idx[j]) * 8 + uint64_t(k));
                if (row.wide) {
                    // A common shift of sigma 0.10 and one per eye of 0.05 eye distances.
                    const double cx = 0.10 * d * key_normal(mix_key(key, 1)), cy = 0.10 * d * key_normal(mix_key(key, 2));
                    // Even coordinates are x and odd ones y. Keys 1 and 2 give the shift common to
                    // both eyes, keys 3 to 6 the one of each coordinate.
                    double p[4];
                    for (int c = 0; c < 4; ++c) p[c] = t[size_t(c)] + (c % 2 ? cy : cx) + 0.05 * d * key_normal(mix_key(key, 3 + c));
                    // Wide starts can fall outside the image, so they are moved to its nearest
                    // edge pixel before the refiner sees them.
                    l = {std::clamp(int(std::lround(p[0])), 0, g.w - 1), std::clamp(int(std::lround(p[1])), 0, g.h - 1)};
                    r = {std::clamp(int(std::lround(p[2])), 0, g.w - 1), std::clamp(int(std::lround(p[3])), 0, g.h - 1)};
                } else {
                    detector_eyes(t, g.w, g.h, key, &l, &r);
                }
                if (ubo_eye_refiner(g.px.data(), g.w, g.h, &l, &r, &rl, &rr) != tez_success) continue;
                // The worse eye counts: at an eye distance of 60, eyes off by 2 and 3 pixels give
                // 3 / 60 = 0.05.
                auto err = [&](const tez_point& a, const tez_point& b) {
                    return std::max(std::hypot(a.x - t[0], a.y - t[1]), std::hypot(b.x - t[2], b.y - t[3])) / d;
                };
                // Unit vector from the left to the right eye, so that the offsets below follow the
                // face's roll and not the image axes.
                const float ux = (t[2] - t[0]) / d, uy = (t[3] - t[1]) / d;
                const float ox = (rl.x - t[0] + rr.x - t[2]) / 2, oy = (rl.y - t[1] + rr.y - t[3]) / 2;
                // The mean offset of both eyes is split into parts along and across the eye line.
                // For level eyes 50 pixels apart, a shift of 1 pixel right and 2 down gives +0.02
                // and +0.04. The signs are kept, so scatter averages out and a steady bias
                // remains.
                res[j * kStarts + k] = {float(err(l, r)), float(err(rl, rr)), (ox * ux + oy * uy) / d, (-ox * uy + oy * ux) / d, d};
            }
        });
        long n = 0, b5 = 0, a5 = 0, b10 = 0, a10 = 0;
        double along = 0, across = 0, dsum = 0;
        for (const R& r : res) {
            if (r.before < 0) continue;
            ++n;
            b5 += r.before <= 0.05f;
            a5 += r.after <= 0.05f;
            b10 += r.before <= 0.10f;
            a10 += r.after <= 0.10f;
            along += r.along;
            across += r.across;
            dsum += r.d;
        }
        // A combination without a single measured start gets no row, which also avoids dividing by
        // zero.
        if (!n) continue;
        // The fourth column counts faces, while the percentages are taken over starts, up to two
        // for each face.
        emit(text, "| %s | %.2f | %.0f | %zu | %.1f%%, %.1f%% | %.1f%%, %.1f%% | %+.3f, %+.3f |\n", row.name, row.scale,
             dsum / n, idx.size(), pct(b5, n), pct(a5, n), pct(b10, n), pct(a10, n), along / n, across / n);
    }
    return text;
}

// Draws galleries from each set's held-out persons, compares them at the different size ratios,
// and only then prints. Faces must have been described at all of kScales, since the variants index
// that list.
std::string run_benchmark(const Identities& ids, const HeldOutFeatures& feats, const BenchOptions& opt)
{
    std::string text;
    const std::vector<int>& slot_of_face = feats.slot_of_face;
    const int ns = int(kScales.size());
    const int kKs[2] = {1, 3};
    const int kSizes[6] = {8, 8, 12, 12, 20, 30};
    // tallies[ds][ki][variant]: variant 0..ns-1 probes at scale s against the
    // native gallery; ns + s (s > native) probes native against the gallery
    // at 1 / scale.
    std::vector<std::vector<std::vector<Tally>>> tallies(kNumDatasets,
                                                         std::vector<std::vector<Tally>>(2, std::vector<Tally>(2 * ns)));
    std::map<std::pair<int, int>, std::pair<int, int>> gallery_range;  // (ds, ki) -> min, max persons
    std::map<std::tuple<int, int, int>, Tally> by_size;                // (ds, ki, persons), all probe sizes
    std::map<std::pair<int, int>, int> accepted_pairs;                  // (impostor person, accepted person) -> probes
    std::map<std::pair<int, std::string>, Tally> by_light;              // (ki, Yale B light), all probe sizes
    for (int ds = 0; ds < kNumDatasets; ++ds) {
        std::vector<int> held;
        for (size_t p = 0; p < ids.persons.size(); ++p) {
            if (!ids.persons[p].held_out || ids.persons[p].dataset != ds) continue;
            // Usable faces can be registered: marked enrollable and described at the native scale.
            // The slot is tested first because -1 must not be used as an index.
            int usable = 0;
            for (int f : ids.persons[p].faces)
                usable += slot_of_face[f] >= 0 && ids.faces[f].enrollable && !feats.feature[slot_of_face[f]][kNativeScale].empty();
            // Four are enough to register three faces at K = 3 and still have an enrollable one
            // left as a probe.
            if (usable >= 4) held.push_back(int(p));
        }
        // A set this small leaves its tallies empty, and the tables below skip it by its zero
        // probes.
        if (held.size() < 10) continue;
        // Keeps persons back as impostors: 10 held persons allow 8 registered and 2 impostors, 40
        // allow 35 and 5.
        const int cap = std::max(8, int(held.size()) - 5);
        for (int ki = 0; ki < 2; ++ki)
            for (int draw = 0; draw < opt.draws; ++draw) {
                Draw d;
                d.dataset = ds;
                d.k = kKs[ki];
                d.persons = std::min(kSizes[(draw * 6 + opt.draws / 2) / opt.draws], cap);
                // The draw follows from the seed, the set, K and the draw number, so a run with
                // the same seed repeats it whatever the number of threads.
                const uint64_t key = mix_key(mix_key(opt.seed, uint64_t(ds) * 100 + uint64_t(ki) * 10 + uint64_t(draw)), 77);
                std::vector<int> order = held;
                keyed_shuffle(order, key);
                // After the shuffle the first d.persons persons are registered and the others
                // serve as impostors.
                for (int k = 0; k < int(order.size()); ++k) {
                    std::vector<int> fs;
                    for (int f : ids.persons[order[k]].faces)
                        if (slot_of_face[f] >= 0) fs.push_back(f);
                    // The added 1000 keeps these keys apart from mix_key(key, i), which the
                    // shuffle of persons used for i up to the number of persons.
                    keyed_shuffle(fs, mix_key(key, uint64_t(order[k]) + 1000));
                    const bool registered = k < d.persons;
                    if (registered) {
                        d.registered.emplace_back();
                        d.registered_person.push_back(order[k]);
                    }
                    int taken = 0;
                    for (int f : fs) {
                        // The first K suitable faces in shuffled order are registered. Each other
                        // face becomes a probe, including those that are not enrollable or have no
                        // features, so refused faces lower the right share.
                        if (registered && taken < d.k && ids.faces[f].enrollable &&
                            !feats.feature[slot_of_face[f]][kNativeScale].empty()) {
                            d.registered.back().push_back(f);
                            ++taken;
                            continue;
                        }
                        d.probe_face.push_back(f);
                        d.probe_person.push_back(registered ? k + 1 : 0);
                    }
                }
                auto& range = gallery_range[{ds, ki}];
                // A new map entry starts as 0, 0, and the minimum would stay at 0; the first draw
                // therefore sets both ends.
                if (draw == 0) range = {d.persons, d.persons};
                range.first = std::min(range.first, d.persons);
                range.second = std::max(range.second, d.persons);
                for (int v = 0; v < 2 * ns; ++v) {
                    int gs = kNativeScale, ps = v;
                    if (v >= ns) {
                        // Shrunk galleries are compared only for probes larger than the gallery,
                        // so variants ns to ns + kNativeScale stay empty.
                        if (v - ns <= kNativeScale || !opt.smaller_gallery) continue;
                        // Mirrors the scale index: for s = 5, gs is 1, and native probes against a
                        // gallery at 1 / 1.43 again give the ratio 1.43, without enlarging a
                        // probe.
                        gs = ns - 1 - (v - ns);
                        ps = kNativeScale;
                    }
                    const std::vector<Outcome> o = compare_draw(d, feats, slot_of_face, gs, ps, opt);
                    for (size_t i = 0; i < o.size(); ++i) {
                        tallies[ds][ki][v].add(o[i], d.probe_person[i]);
                        // Only variants with a rescaled probe enter the breakdowns, so the shrunk
                        // galleries do not count the same ratios twice.
                        if (v < ns) by_size[{ds, ki, d.persons}].add(o[i], d.probe_person[i]);
                        if (opt.diagnose && ds == kYaleB && v < ns) {
                            const std::string& path = ids.faces[d.probe_face[i]].path;
                            const size_t at = path.find("_P00");
                            // Skips the four characters of _P00 and takes the next nine, such as
                            // A+000E+00, as the label of the light.
                            by_light[{ki, at == std::string::npos ? "?" : path.substr(at + 4, 9)}].add(o[i], d.probe_person[i]);
                        }
                        // Person ids in the gallery start at 1, so one is subtracted to find the
                        // person in registered_person.
                        if (opt.diagnose && d.probe_person[i] == 0 && o[i].person > 0 && v < ns)
                            ++accepted_pairs[{ids.faces[d.probe_face[i]].person, d.registered_person[size_t(o[i].person - 1)]}];
                    }
                }
            }
    }

    // Equal size, per set.
    emit(text, "\nHeld-out persons, equal size (probes and gallery at the sets' own size):\n\n");
    emit(text, "| set | K | registered persons | probes | right person | wrong person | impostor probes | impostors accepted | right at <= 1%% impostors |\n");
    emit(text, "|---|---|---|---|---|---|---|---|---|\n");
    // all_equal pools the native variant, all_scales the variants with rescaled probes including
    // the native one. Shrunk galleries enter neither.
    Tally all_equal[2], all_scales[2];
    for (int ki = 0; ki < 2; ++ki)
        for (int ds = 0; ds < kNumDatasets; ++ds) {
            const Tally& t = tallies[ds][ki][kNativeScale];
            if (!t.probes) continue;
            const auto range = gallery_range[{ds, ki}];
            char persons[32];
            if (range.first == range.second) std::snprintf(persons, sizeof persons, "%d", range.first);
            else std::snprintf(persons, sizeof persons, "%d-%d", range.first, range.second);
            emit(text, "| %s | %d | %s | %ld | %.1f%% | %.1f%% | %ld | %.2f%% | %.1f%% |\n", kDatasetNames[ds], kKs[ki],
                 persons, t.probes, pct(t.right, t.probes), pct(t.wrong, t.probes), t.impostors,
                 pct(t.accepted, t.impostors), t.right_at_one_percent());
            // Merging adds counts, so a set with more probes weighs more in the rows for all sets
            // than it would in a mean of percentages.
            all_equal[ki].merge(t);
            for (int s = 0; s < ns; ++s) all_scales[ki].merge(tallies[ds][ki][s]);
        }
    for (int ki = 0; ki < 2; ++ki) {
        const Tally& t = all_equal[ki];
        emit(text, "| all | %d | | %ld | %.1f%% | %.1f%% | %ld | %.2f%% | %.1f%% |\n", kKs[ki], t.probes,
             pct(t.right, t.probes), pct(t.wrong, t.probes), t.impostors, pct(t.accepted, t.impostors),
             t.right_at_one_percent());
    }

    // By size ratio.
    auto ratio_table = [&](const char* title, bool impostors) {
        // Prints one cell for each probe scale from the first ns variants. The flag chooses
        // between right persons over genuine probes and accepted persons over impostor probes, the
        // latter with a second decimal.
        emit(text, "\n%s\n\n| set | K |", title);
        for (int s = 0; s < ns; ++s) emit(text, " %.2f |", kScales[s]);
        emit(text, "\n|---|---|");
        for (int s = 0; s < ns; ++s) emit(text, "---|");
        emit(text, "\n");
        for (int ki = 0; ki < 2; ++ki) {
            for (int ds = 0; ds < kNumDatasets; ++ds) {
                if (!tallies[ds][ki][kNativeScale].probes) continue;
                emit(text, "| %s | %d |", kDatasetNames[ds], kKs[ki]);
                for (int s = 0; s < ns; ++s) {
                    const Tally& t = tallies[ds][ki][s];
                    emit(text, impostors ? " %.2f%% |" : " %.1f%% |",
                         impostors ? pct(t.accepted, t.impostors) : pct(t.right, t.probes));
                }
                emit(text, "\n");
            }
            emit(text, "| all | %d |", kKs[ki]);
            for (int s = 0; s < ns; ++s) {
                Tally t;
                for (int ds = 0; ds < kNumDatasets; ++ds) t.merge(tallies[ds][ki][s]);
                emit(text, impostors ? " %.2f%% |" : " %.1f%% |",
                     impostors ? pct(t.accepted, t.impostors) : pct(t.right, t.probes));
            }
            emit(text, "\n");
        }
    };
    ratio_table("Right person by probe / gallery face size (probes rescaled, gallery at the sets' own size):", false);
    ratio_table("Impostors accepted by probe / gallery face size (impostor probes rescaled likewise):", true);

    emit(text, "\nLarger probes by a smaller gallery (gallery shrunk to 1 / ratio, probes at the sets' own size): right person, impostors accepted\n\n");
    emit(text, "| set | K |");
    for (int s = kNativeScale + 1; s < ns; ++s) emit(text, " %.2f |", kScales[s]);
    emit(text, "\n|---|---|");
    for (int s = kNativeScale + 1; s < ns; ++s) emit(text, "---|");
    emit(text, "\n");
    for (int ki = 0; ki < 2; ++ki) {
        // Indexed by scale, so kScales must not grow beyond 16 entries.
        Tally sum[16];
        // The extra pass at ds == kNumDatasets prints the sums and has to come last, after each
        // set has been merged into them. With smaller_gallery off the tallies are empty and the
        // cells read zero.
        for (int ds = 0; ds <= kNumDatasets; ++ds) {
            if (ds < kNumDatasets && !tallies[ds][ki][kNativeScale].probes) continue;
            emit(text, "| %s | %d |", ds < kNumDatasets ? kDatasetNames[ds] : "all", kKs[ki]);
            for (int s = kNativeScale + 1; s < ns; ++s) {
                if (ds < kNumDatasets) sum[s].merge(tallies[ds][ki][ns + s]);
                const Tally& t = ds < kNumDatasets ? tallies[ds][ki][ns + s] : sum[s];
                emit(text, " %.1f%%, %.2f%% |", pct(t.right, t.probes), pct(t.accepted, t.impostors));
            }
            emit(text, "\n");
        }
    }

    // One similarity threshold is swept over the pooled histograms of all sets, so these values
    // can differ from a mean of the per-set column above.
    emit(text, "\nRight person at <= 1%% impostors accepted (similarity threshold swept), all sets: K=1 equal size %.1f%%, all sizes %.1f%%; K=3 equal size %.1f%%, all sizes %.1f%%\n",
         all_equal[0].right_at_one_percent(), all_scales[0].right_at_one_percent(), all_equal[1].right_at_one_percent(),
         all_scales[1].right_at_one_percent());
    emit(text, "All sizes, own decision: K=1 %.1f%% right, %.1f%% wrong, %.2f%% impostors accepted; K=3 %.1f%% right, %.1f%% wrong, %.2f%% impostors accepted\n",
         pct(all_scales[0].right, all_scales[0].probes), pct(all_scales[0].wrong, all_scales[0].probes),
         pct(all_scales[0].accepted, all_scales[0].impostors), pct(all_scales[1].right, all_scales[1].probes),
         pct(all_scales[1].wrong, all_scales[1].probes), pct(all_scales[1].accepted, all_scales[1].impostors));

    if (opt.diagnose) {
        emit(text, "\nWhere the decision ends (certain / uncertain, verified / uncertain, rejected / decoy won), all sizes:\n");
        for (int ki = 0; ki < 2; ++ki)
            for (int ds = 0; ds < kNumDatasets; ++ds) {
                Tally t;
                for (int s = 0; s < ns; ++s) t.merge(tallies[ds][ki][s]);
                if (!t.probes) continue;
                emit(text, "  %-14s K=%d probes %5.1f %5.1f %5.1f %5.1f   impostors %5.1f %5.1f %5.1f %5.1f\n",
                     kDatasetNames[ds], kKs[ki], pct(t.kinds[0][0], t.probes), pct(t.kinds[0][1], t.probes),
                     pct(t.kinds[0][2], t.probes), pct(t.kinds[0][3], t.probes), pct(t.kinds[1][0], t.impostors),
                     pct(t.kinds[1][1], t.impostors), pct(t.kinds[1][2], t.impostors), pct(t.kinds[1][3], t.impostors));
            }
    }

    if (opt.diagnose) {
        // The count comes first in each pair, so sorting in reverse puts the most frequent
        // confusions at the top; equal counts are ordered by person index.
        std::vector<std::pair<int, std::pair<int, int>>> pairs;
        for (const auto& [key, n] : accepted_pairs) pairs.push_back({n, key});
        std::sort(pairs.rbegin(), pairs.rend());
        emit(text, "\nImpostor persons accepted most often (probes, all draws and sizes):\n");
        for (size_t i = 0; i < pairs.size() && i < 15; ++i)
            emit(text, "  %4d  %s as %s\n", pairs[i].first, ids.persons[size_t(pairs[i].second.first)].name.c_str(),
                 ids.persons[size_t(pairs[i].second.second)].name.c_str());
        emit(text, "\nYale B by light (azimuth, elevation), all sizes: right person, impostors accepted; certain / verified / rejected / decoy of the genuine probes\n");
        for (const auto& [key, t] : by_light)
            emit(text, "  K=%d %s: %5.1f%% %5.2f%%   %5.1f %5.1f %5.1f %5.1f\n", kKs[key.first], key.second.c_str(),
                 pct(t.right, t.probes), pct(t.accepted, t.impostors), pct(t.kinds[0][0], t.probes),
                 pct(t.kinds[0][1], t.probes), pct(t.kinds[0][2], t.probes), pct(t.kinds[0][3], t.probes));
        emit(text, "\nBy registered persons, all sizes (right person, impostors accepted):\n");
        for (const auto& [key, t] : by_size)
            emit(text, "  %-14s K=%d %2d persons: %5.1f%% %5.2f%% (%ld impostor probes)\n", kDatasetNames[std::get<0>(key)],
                 kKs[std::get<1>(key)], std::get<2>(key), pct(t.right, t.probes), pct(t.accepted, t.impostors), t.impostors);
    }

    if (!opt.curve_file.empty()) {
        if (FILE* f = std::fopen(opt.curve_file.c_str(), "w")) {
            // Column 1 is the threshold, followed by four pairs of impostor and right share. The
            // plot command of the evaluation tool reads them by position as 2:3, 4:5, 6:7 and 8:9,
            // so the order has to stay.
            std::fprintf(f, "# threshold, then impostors accepted %% and right person %% for: K=1 equal size, K=1 all sizes, K=3 equal size, K=3 all sizes\n");
            std::vector<double> r[4], a[4];
            all_equal[0].sweep(r[0], a[0]);
            all_scales[0].sweep(r[1], a[1]);
            all_equal[1].sweep(r[2], a[2]);
            all_scales[1].sweep(r[3], a[3]);
            for (size_t t = 0; t < r[0].size(); ++t) {
                std::fprintf(f, "%zu", t);
                for (int c = 0; c < 4; ++c) std::fprintf(f, " %.3f %.3f", a[c][t], r[c][t]);
                std::fprintf(f, "\n");
            }
            std::fclose(f);
        }
    }
    return text;
}

namespace {

// Yale B's lights in four groups: those a caller registers under (within 20
// degrees of the camera), the others up to 50 degrees aside, and 60 degrees
// or more aside on either side.
constexpr int kLightGroups = 4;
// Indexed by the value of light_group, so both must change together.
const char* const kLightGroupNames[kLightGroups] = {"within 20 deg", "25-50 deg", "60-130 deg, azimuth -",
                                                    "60-130 deg, azimuth +"};

// Reads the light from the file name: _P00A-070E+45 gives azimuth -70 and, unless the face is
// enrollable, group 2. A name without this pattern gives -1, which callers must filter out before
// using it as an index.
int light_group(const Face& f)
{
    int azimuth = 0, elevation = 0;
    const size_t at = f.path.find("_P00A");
    if (at == std::string::npos || std::sscanf(f.path.c_str() + at, "_P00A%dE%d", &azimuth, &elevation) != 2) return -1;
    // The enrollable flag decides before the angle does. Elevation is parsed but does not choose a
    // group, so a steep light at azimuth 0 that is not enrollable lands in group 1.
    if (f.enrollable) return 0;
    if (std::abs(azimuth) <= 50) return 1;
    return azimuth < 0 ? 2 : 3;
}

bool is_frontal_light(const Face& f) { return f.path.find("_P00A+000E+00") != std::string::npos; }

tez_point rounded(float x, float y) { return {int(std::lround(x)), int(std::lround(y))}; }

}  // namespace

// Gives one set of eye places per person, the medians of the refiner's output over the person's
// enrollable images. Persons for whom no refinement succeeded are missing from the result, so
// callers cannot count on an entry for everyone.
std::vector<std::pair<int, Eyes>> yale_person_eyes(const Identities& ids, bool held_out)
{
    std::vector<std::pair<int, Eyes>> out;
    for (size_t p = 0; p < ids.persons.size(); ++p) {
        const Person& person = ids.persons[p];
        if (person.dataset != kYaleB || person.held_out != held_out) continue;
        std::vector<float> c[4];
        for (int f : person.faces) {
            const Face& face = ids.faces[size_t(f)];
            if (!face.enrollable || face.image.px.empty()) continue;
            const tez_point l = rounded(face.eyes[0], face.eyes[1]), r = rounded(face.eyes[2], face.eyes[3]);
            tez_point rl, rr;
            if (ubo_eye_refiner(face.image.px.data(), face.image.w, face.image.h, &l, &r, &rl, &rr) != tez_success) continue;
            c[0].push_back(float(rl.x)), c[1].push_back(float(rl.y)), c[2].push_back(float(rr.x)), c[3].push_back(float(rr.y));
        }
        if (c[0].empty()) continue;
        Eyes e;
        // Each coordinate takes its own median, so the four values may come from different images
        // and one bad refinement has little pull. With an even count the upper middle is used:
        // index 2 of 4.
        for (int k = 0; k < 4; ++k) {
            std::sort(c[k].begin(), c[k].end());
            e[size_t(k)] = c[k][c[k].size() / 2];
        }
        out.push_back({int(p), e});
    }
    return out;
}

// Hands out images of the persons that are not held out. Eyes measured under ordinary light are
// given to the person's images under every light, which holds because the crops are aligned.
std::vector<EyeFace> yale_eye_faces(const Identities& ids)
{
    std::vector<EyeFace> out;
    for (const auto& [p, eyes] : yale_person_eyes(ids, false))
        for (int f : ids.persons[size_t(p)].faces) {
            EyeFace e;
            e.image = ids.faces[size_t(f)].image;
            e.eyes = eyes;
            out.push_back(std::move(e));
        }
    return out;
}

std::string report_yale_light(const Identities& ids, uint64_t seed, int draws, const svm_model_t* svm)
{
    std::string text;
    std::vector<int> persons;
    for (size_t p = 0; p < ids.persons.size(); ++p)
        if (ids.persons[p].held_out && ids.persons[p].dataset == kYaleB) persons.push_back(int(p));
    // Each person's own eye places, the same under every light (the crops
    // are aligned).
    std::map<int, Eyes> person_eyes;
    for (const auto& [p, e] : yale_person_eyes(ids, true)) person_eyes[p] = e;
    // Each person must have an entry before the workers start: they read the map with operator[],
    // which would insert a missing key and change the map while others read it.
    for (int p : persons)
        if (!person_eyes.count(p)) person_eyes[p] = ids.faces[size_t(ids.persons[size_t(p)].faces[0])].eyes;

    // The refiner under each light, from the same detector starts for every
    // light of a person: error against the person's eyes, and drift against
    // its own output under the frontal light A+000E+00 from the same start.
    constexpr int kStarts = 4;
    struct R {
        // A group of -1 marks a start whose refinement failed; no row of the table matches it.
        int group = -1;
        float start = 0, refined = 0, drift = 0, along = 0, across = 0;
    };
    std::vector<int> faces;
    for (int p : persons)
        for (int f : ids.persons[size_t(p)].faces)
            if (!ids.faces[size_t(f)].image.px.empty() && light_group(ids.faces[size_t(f)]) >= 0) faces.push_back(f);
    std::vector<R> res(faces.size() * kStarts);
    parallel_for(int(faces.size()), [&](int j) {
        const Face& face = ids.faces[size_t(faces[size_t(j)])];
        const Eyes& t = person_eyes[face.person];
        // Stays null for a person without the frontal image, and the drift of that person's faces
        // is then left at 0.
        const Face* frontal = nullptr;
        for (int f : ids.persons[size_t(face.person)].faces)
            if (is_frontal_light(ids.faces[size_t(f)])) frontal = &ids.faces[size_t(f)];
        const float d = eye_distance(t);
        for (int k = 0; k < kStarts; ++k) {
            tez_point l, r, rl, rr, fl, fr;
            // The key holds the person and not the face, so start k is disturbed alike under each
            // light and drift measures the light alone.
            detector_eyes(t, face.image.w, face.image.h, mix_key(seed, uint64_t(face.person) * 16 + uint64_t(k)), &l, &r);
            if (ubo_eye_refiner(face.image.px.data(), face.image.w, face.image.h, &l, &r, &rl, &rr) != tez_success) continue;
            auto err = [&](const tez_point& a, const tez_point& b, float ax, float ay, float bx, float by) {
                return std::max(std::hypot(a.x - ax, a.y - ay), std::hypot(b.x - bx, b.y - by)) / d;
            };
            R& o = res[size_t(j) * kStarts + size_t(k)];
            o.group = light_group(face);
            o.start = err(l, r, t[0], t[1], t[2], t[3]);
            o.refined = err(rl, rr, t[0], t[1], t[2], t[3]);
            // The frontal image is refined from the same l and r, so the difference between both
            // outputs is taken relative to the eye distance and does not depend on the person's
            // reference eyes.
            if (frontal &&
                ubo_eye_refiner(frontal->image.px.data(), frontal->image.w, frontal->image.h, &l, &r, &fl, &fr) == tez_success)
                o.drift = err(rl, rr, float(fl.x), float(fl.y), float(fr.x), float(fr.y));
            const float ux = (t[2] - t[0]) / d, uy = (t[3] - t[1]) / d;
            const float ox = (rl.x - t[0] + rr.x - t[2]) / 2, oy = (rl.y - t[1] + rr.y - t[3]) / 2;
            o.along = (ox * ux + oy * uy) / d;
            o.across = (-ox * uy + oy * ux) / d;
        }
    });
    emit(text, "\nYale B held-out persons (%zu), eye refiner by light, %d detector starts per face, the same for every light of a person; "
               "error of the larger eye in eye distances against the person's eyes; drift: against the refiner's output from the same start under "
               "the frontal light:\n\n", persons.size(), kStarts);
    emit(text, "| light | starts | <= 0.05 start, refined | <= 0.10 start, refined | mean error refined | offset along, across | drift mean | drift > 0.05 |\n");
    emit(text, "|---|---|---|---|---|---|---|---|\n");
    for (int g = 0; g < kLightGroups; ++g) {
        long n = 0, b5 = 0, a5 = 0, b10 = 0, a10 = 0, far = 0;
        double e = 0, drift = 0, along = 0, across = 0;
        for (const R& r : res) {
            if (r.group != g) continue;
            ++n;
            b5 += r.start <= 0.05f, a5 += r.refined <= 0.05f, b10 += r.start <= 0.10f, a10 += r.refined <= 0.10f;
            far += r.drift > 0.05f;
            e += r.refined, drift += r.drift, along += r.along, across += r.across;
        }
        if (!n) continue;
        emit(text, "| %s | %ld | %.1f%%, %.1f%% | %.1f%%, %.1f%% | %.3f | %+.3f, %+.3f | %.3f | %.1f%% |\n", kLightGroupNames[g], n,
             pct(b5, n), pct(a5, n), pct(b10, n), pct(a10, n), e / n, along / n, across / n, drift / n, pct(far, n));
    }

    // Recognition at the sets' own size with four sources of eye points.
    struct Mode {
        // refine lets the normalizer run its refiner, person takes the person's median eyes
        // instead of the face's reference, and detector disturbs the points as a detector would.
        const char* name;
        bool refine, person, detector;
    };
    const Mode modes[] = {{"detector eyes, refined (as the benchmark)", true, false, true},
                          {"set's reference eyes, refined", true, false, false},
                          {"set's reference eyes to the warp, no refiner", false, false, false},
                          {"person's eyes to the warp, no refiner", false, true, false}};
    const int cap = std::max(8, int(persons.size()) - 5);
    BenchOptions opt;
    // Needed for the tables below: compare_draw fills the best slot and the nearest counts only
    // with diagnose set.
    opt.diagnose = true;
    opt.svm = svm;
    for (const Mode& m : modes) {
        FaceFeatures feats;
        feats.slot_of_face.assign(ids.faces.size(), -1);
        for (int f : faces) {
            feats.slot_of_face[size_t(f)] = int(feats.faces.size());
            feats.faces.push_back(f);
        }
        // Features are made at one scale only, so index 0 here is the native size and not the
        // smallest entry of kScales; compare_draw is therefore called with 0 for both scales.
        feats.feature.assign(feats.faces.size(), std::vector<std::vector<uint8_t>>(1));
        parallel_for(int(feats.faces.size()), [&](int i) {
            const Face& face = ids.faces[size_t(feats.faces[size_t(i)])];
            const Eyes e = m.person ? person_eyes[face.person] : face.eyes;
            tez_point l = rounded(e[0], e[1]), r = rounded(e[2], e[3]);
            // The 3 is the index of 1.0 in kScales, so with the same seed these are the points
            // describe_persons makes for the face at that scale.
            if (m.detector) detector_eyes(e, face.image.w, face.image.h, mix_key(seed, uint64_t(feats.faces[size_t(i)]) * 64 + 3), &l, &r);
            describe_face(face.image, l, r, feats.feature[size_t(i)][0], m.refine);
        });
        // Galleries as the benchmark draws them (registered under ordinary
        // light), and galleries registered under one light group with probes
        // of another.
        for (int gallery_group = -1; gallery_group < kLightGroups; ++gallery_group) {
            Tally by_group[2][kLightGroups];
            long top[2][kLightGroups] = {}, top_registered[2][kLightGroups] = {};
            // Plain nearest neighbour over the registered faces, accepted by
            // a threshold on its nearest count (0) or on its lead over the
            // next person (1): [ki][score][value] right answers, impostors.
            std::vector<long> nn_right[2][2], nn_imp[2][2];
            long nn_probes[2] = {0, 0}, nn_impostors[2] = {0, 0};
            for (auto& a : nn_right)
                for (auto& v : a) v.assign(FR_GF_KEY_POINT_SIZE + 1, 0);
            for (auto& a : nn_imp)
                for (auto& v : a) v.assign(FR_GF_KEY_POINT_SIZE + 1, 0);
            // K = 3 is tried only with ordinary galleries; those of a single light group use K =
            // 1.
            for (int ki = 0; ki < (gallery_group < 0 ? 2 : 1); ++ki)
                for (int draw = 0; draw < draws; ++draw) {
                    Draw d;
                    d.dataset = kYaleB;
                    d.k = ki ? 3 : 1;
                    d.persons = cap;
                    // The eye mode is not part of the key, so each mode meets the same order of
                    // persons and faces and the modes can be compared. Adding 1 turns the group -1
                    // into 0.
                    const uint64_t key = mix_key(mix_key(seed, uint64_t(gallery_group + 1) * 1000 + uint64_t(ki) * 10 + uint64_t(draw)), 91);
                    std::vector<int> order = persons;
                    keyed_shuffle(order, key);
                    for (int k = 0; k < int(order.size()); ++k) {
                        std::vector<int> fs;
                        for (int f : ids.persons[size_t(order[size_t(k)])].faces)
                            if (feats.slot_of_face[size_t(f)] >= 0) fs.push_back(f);
                        keyed_shuffle(fs, mix_key(key, uint64_t(order[size_t(k)]) + 1000));
                        const bool registered = k < d.persons;
                        if (registered) {
                            d.registered.emplace_back();
                            d.registered_person.push_back(order[size_t(k)]);
                        }
                        int taken = 0;
                        for (int f : fs) {
                            const Face& face = ids.faces[size_t(f)];
                            // Decides which faces may be registered; the rest become probes, those
                            // of the gallery's own light group included. A person with too few
                            // fitting faces is registered with fewer.
                            const bool fits = gallery_group < 0 ? face.enrollable : light_group(face) == gallery_group;
                            if (registered && taken < d.k && fits && !feats.at(f, 0).empty()) {
                                d.registered.back().push_back(f);
                                ++taken;
                                continue;
                            }
                            d.probe_face.push_back(f);
                            d.probe_person.push_back(registered ? k + 1 : 0);
                        }
                    }
                    const std::vector<Outcome> o = compare_draw(d, feats, feats.slot_of_face, 0, 0, opt);
                    for (size_t i = 0; i < o.size(); ++i) {
                        // Never -1 here, since faces took only images with a known light and the
                        // others have no slot.
                        const int g = light_group(ids.faces[size_t(d.probe_face[i])]);
                        by_group[ki][g].add(o[i], d.probe_person[i]);
                        if (d.probe_person[i] > 0) {
                            top[ki][g] += o[i].top == d.probe_person[i];
                            top_registered[ki][g] += o[i].top_registered == d.probe_person[i];
                        }
                        // Nearest counts of 31 and 19 give the scores 31 and 12. The lead is kept
                        // from going below 0 because it serves as an index.
                        const int score[2] = {o[i].top_registered_count,
                                              std::max(0, o[i].top_registered_count - o[i].second_registered_count)};
                        if (d.probe_person[i] > 0) ++nn_probes[ki];
                        else ++nn_impostors[ki];
                        for (int sc = 0; sc < 2; ++sc) {
                            // An impostor counts at its score whichever person is nearest. A
                            // genuine probe counts only when that person is the right one, but
                            // stays in nn_probes otherwise and so lowers the share.
                            if (d.probe_person[i] == 0) ++nn_imp[ki][sc][size_t(score[sc])];
                            else if (o[i].top_registered == d.probe_person[i]) ++nn_right[ki][sc][size_t(score[sc])];
                        }
                    }
                }
            if (gallery_group < 0) {
                emit(text, "\nYale B held-out persons by probe light, %s; galleries of %d persons registered under ordinary light, "
                           "%d draws, the sets' own size: right person / impostors accepted / comparison's best slot right / "
                           "nearest registered person right (decoys left out):\n\n", m.name, cap, draws);
                emit(text, "| K | all: right, right at <= 1%% impostors |");
                for (int g = 0; g < kLightGroups; ++g) emit(text, " %s |", kLightGroupNames[g]);
                emit(text, "\n|---|---|---|---|---|---|\n");
                for (int ki = 0; ki < 2; ++ki) {
                    Tally all;
                    for (int g = 0; g < kLightGroups; ++g) all.merge(by_group[ki][g]);
                    long all_top = 0, all_registered = 0;
                    for (int g = 0; g < kLightGroups; ++g) all_top += top[ki][g], all_registered += top_registered[ki][g];
                    emit(text, "| %d | %.1f%%, %.1f%%; best slot %.1f%%, nearest registered %.1f%% |", ki ? 3 : 1,
                         pct(all.right, all.probes), all.right_at_one_percent(), pct(all_top, all.probes),
                         pct(all_registered, all.probes));
                    for (int g = 0; g < kLightGroups; ++g) {
                        const Tally& t = by_group[ki][g];
                        emit(text, " %.1f / %.2f / %.1f / %.1f%% |", pct(t.right, t.probes), pct(t.accepted, t.impostors),
                             pct(top[ki][g], t.probes), pct(top_registered[ki][g], t.probes));
                    }
                    emit(text, "\n");
                }
                emit(text, "\nThe same probes by plain nearest neighbour over the registered faces (decoys and check left out), "
                           "accepted when the person's nearest count, or its lead over the next person, reaches a threshold "
                           "swept for at most 1%% impostors: right person\n");
                for (int ki = 0; ki < 2; ++ki) {
                    double best[2] = {0, 0};
                    for (int sc = 0; sc < 2; ++sc) {
                        long r = 0, a = 0;
                        // The same downward sweep as in Tally, over vote counts instead of
                        // similarities: at threshold t, r and a hold the answers that scored t or
                        // more.
                        for (int t = FR_GF_KEY_POINT_SIZE; t >= 0; --t) {
                            r += nn_right[ki][sc][size_t(t)];
                            a += nn_imp[ki][sc][size_t(t)];
                            if (pct(a, nn_impostors[ki]) <= 1.0) best[sc] = std::max(best[sc], pct(r, nn_probes[ki]));
                        }
                    }
                    emit(text, "  K=%d: by nearest count %.1f%%, by lead %.1f%%\n", ki ? 3 : 1, best[0], best[1]);
                }
            } else {
                // The heading is printed once, with the first group; each later group adds its row
                // to the same table.
                if (gallery_group == 0)
                    emit(text, "\nRegistered under one light group (rows), probes by light group (columns), K=1, %s: right person / "
                               "nearest registered person right:\n\n| registered under | %s | %s | %s | %s |\n|---|---|---|---|---|\n",
                         m.name, kLightGroupNames[0], kLightGroupNames[1], kLightGroupNames[2], kLightGroupNames[3]);
                emit(text, "| %s |", kLightGroupNames[gallery_group]);
                for (int g = 0; g < kLightGroups; ++g) {
                    // Index 0 is K = 1, the only one filled for these galleries.
                    const Tally& t = by_group[0][g];
                    emit(text, " %.1f / %.1f%% |", pct(t.right, t.probes), pct(top_registered[0][g], t.probes));
                }
                emit(text, "\n");
            }
        }
    }
    return text;
}

}  // namespace facerec
