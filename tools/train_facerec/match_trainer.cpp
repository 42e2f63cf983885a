/*
 * Trains the two tables of the match decision on simulated galleries of training persons.
 * make_draws turns precomputed face features into galleries with probes of registered persons and
 * impostors, and both trainers start from such draws under different seeds. train_decoys reduces
 * each probe to per-key-point distances, picks decoys greedily by their effect on a copy of the
 * decision rule, and overwrites the global g_decoys. train_svm runs the library's own comparison
 * through collect, fits a support-vector model on the uncertain decisions of even draws, and sets
 * its scale and offset on the odd ones. Parallel work is stored by index, so thread count does not
 * alter the outcome.
 */
#include "match_trainer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "face_recognition/tez_face_recognition_internal.h"

namespace facerec {

namespace {

tez_config tool_config()
{
    tez_config c{};
    c.version = {1, 0, 1, 0, "facerec trainer"};
    return c;
}

// Progress goes to the console at once and is also gathered in the text the caller receives.
void say(std::string& report, const char* line)
{
    std::fputs(line, stdout);
    report += line;
}

// A gallery of training persons and its probes.
struct TDraw {
    // `index` is the draw's position in the list from make_draws; picks and records refer to draws
    // by it, and its parity decides what train_svm uses the draw for.
    int dataset = 0, k = 1, persons = 0, gallery_scale = kNativeScale, index = 0;
    std::vector<std::vector<int>> registered;  // per registered person: face indices
    std::vector<int> probe_face, probe_scale, probe_person;  // person: 1-based registered id, 0 impostor
    std::vector<int> person_of_slot;                         // registered id - 1 -> person index
};

void keyed_shuffle(std::vector<int>& v, uint64_t key)
{
    // Fisher-Yates from the end, with the step number as salt. The result depends on the order of
    // the input as well as on the key, so callers have to pass lists in a reproducible order.
    for (size_t i = v.size(); i > 1; --i) {
        // The min keeps j inside the part that is not yet shuffled.
        const size_t j = size_t(key_uniform(mix_key(key, i)) * double(i));
        std::swap(v[i - 1], v[std::min(j, i - 1)]);
    }
}

// Galleries like the benchmark's, on training persons: per set and K, eight
// draws of 8 to 30 persons, the gallery at the persons' own size or shrunk
// (to 1/1.18, 1/1.43, 1/1.7), every probe at a size drawn from kScales.
std::vector<TDraw> make_draws(const Identities& ids, const FaceFeatures& train, uint64_t seed)
{
    // The two tables are read in step: draw r has kSizes[r] persons and takes its gallery features
    // at scale index kGallery[r].
    const int kSizes[8] = {8, 8, 12, 12, 16, 20, 30, 30};
    const int kGallery[8] = {kNativeScale, kNativeScale, kNativeScale, 2, 1, 0, kNativeScale, 2};
    std::vector<TDraw> draws;
    for (int ds = 0; ds < kNumDatasets; ++ds) {
        std::vector<int> persons;
        for (size_t p = 0; p < ids.persons.size(); ++p) {
            if (ids.persons[p].held_out || ids.persons[p].dataset != ds) continue;
            int usable = 0;
            // Four described faces at native size let a person with three registered faces still
            // supply a probe.
            for (int f : ids.persons[p].faces) usable += train.slot_of_face[f] >= 0 && !train.at(f, kNativeScale).empty();
            if (usable >= 4) persons.push_back(int(p));
        }
        if (persons.size() < 10) continue;
        // Holds persons back as impostors: 20 persons give a cap of 15, so the draws of 16, 20 and
        // 30 shrink to 15. With only 10 persons the floor of 8 wins and two are left over.
        const int cap = std::max(8, int(persons.size()) - 5);
        for (int k : {1, 3})
            for (int r = 0; r < 8; ++r) {
                TDraw d;
                d.dataset = ds;
                d.k = k;
                d.persons = std::min(kSizes[r], cap);
                d.gallery_scale = kGallery[r];
                d.index = int(draws.size());
                // Since r stays below 8 and k is 1 or 3, the sum differs for each combination of
                // set, K and draw.
                const uint64_t key = mix_key(seed, uint64_t(ds) * 100 + uint64_t(k) * 10 + uint64_t(r));
                std::vector<int> order = persons;
                keyed_shuffle(order, key);
                for (int i = 0; i < int(order.size()); ++i) {
                    std::vector<int> fs;
                    for (int f : ids.persons[order[i]].faces)
                        if (train.slot_of_face[f] >= 0) fs.push_back(f);
                    keyed_shuffle(fs, mix_key(key, uint64_t(order[i]) + 1000));
                    // The first d.persons of the shuffled order are registered and the rest serve
                    // as impostors, so no person is both within one draw.
                    const bool registered = i < d.persons;
                    if (registered) {
                        // The slot is opened before any face is accepted, so registered ids stay
                        // equal to i + 1 even when a person ends up with fewer than k faces.
                        d.registered.emplace_back();
                        d.person_of_slot.push_back(order[i]);
                    }
                    for (int f : fs) {
                        // Faces that are not enrollable, or that have no feature at the gallery's
                        // size, fall through and become probes, as do those left once k are
                        // registered.
                        if (registered && int(d.registered.back().size()) < k && ids.faces[f].enrollable &&
                            !train.at(f, d.gallery_scale).empty()) {
                            d.registered.back().push_back(f);
                            continue;
                        }
                        // One size is drawn per face and draw. If the normalizer refused the face
                        // at that size, the probe is dropped rather than drawn again.
                        const int s = int(key_uniform(mix_key(key, uint64_t(f) * 7 + 3)) * double(kScales.size()));
                        if (train.at(f, s).empty()) continue;
                        d.probe_face.push_back(f);
                        d.probe_scale.push_back(s);
                        d.probe_person.push_back(registered ? i + 1 : 0);
                    }
                }
                draws.push_back(std::move(d));
            }
    }
    return draws;
}

face_feature_database_t* make_database(const TDraw& d, const FaceFeatures& train, std::vector<int>* entry_face)
{
    const tez_config config = tool_config();
    // The caller owns the database and has to destroy it, as collect does.
    face_feature_database_t* db = face_feature_database_create(&config, FR_MAX_FACES_IN_DATABASE, FEATURE_SIZE);
    int64_t id = 1;
    for (size_t p = 0; p < d.registered.size(); ++p)
        for (int f : d.registered[p]) {
            // Person ids count from 1 in slot order, which is what makes them comparable with
            // probe_person, where 0 means an impostor.
            const face_feature_metadata_t m{id, int32_t(p + 1), uint32_t(id)};
            if (face_feature_database_add(db, &m, train.at(f, d.gallery_scale).data(), FEATURE_SIZE) == tez_success) {
                // Advances only on success, so ids have no gaps and entry_face lists the faces in
                // database order.
                ++id;
                if (entry_face) entry_face->push_back(f);
            }
        }
    return db;
}

// ---------------------------------------------------------------------------
// Decoys.

// Outcome values of a probe for the choice of decoys: a right answer counts
// 1, a wrong one -1, an accepted impostor -cost; an uncertain decision goes
// to the support-vector check, which passes about a quarter of the right
// persons and a few percent of the impostors (0.3 of an impostor's cost
// at the cost of 10 this was tuned with).
double outcome_value(int kind, bool right, bool impostor, double cost)
{
    // Tested first because a decoy names nobody. At a cost of 10, turning a certain impostor into
    // a decoy decision gains 10, while doing the same to a certain right person loses 1.
    if (kind == fr_decision_decoy) return 0.0;
    if (impostor) return kind == fr_decision_certain ? -cost : -0.3;
    if (kind == fr_decision_certain) return right ? 1.0 : -1.0;
    return right ? 0.25 : -0.03;
}

// A probe of a small gallery reduced to what the decision needs: per key
// point the smallest distance so far and its slot, the nearest counts per
// slot and the votes of the gallery's slots. Distances are kept as their
// square roots in 16 bits.
struct DecoyProbe {
    // `truth` is the 1-based slot in the gallery, or 0 for an impostor; probe_person_index points
    // into ids.persons and is set for impostors too.
    int draw, persons, truth, probe_person_index;
    int cell;       // dataset * 2 + (K == 3)
    double weight;  // of its outcome
    std::vector<int> gallery_persons;     // person indices of the slots
    // Falls as decoys are chosen, together with `owner` and `counts`; the three have to be updated
    // as one.
    std::vector<uint16_t> best;           // [kp]
    std::vector<uint8_t> owner;           // [kp] slot
    // The values add up to the number of key points, since each key point has exactly one owner.
    std::vector<int> counts;              // per slot: gallery slots, then decoys
    std::vector<int> votes;               // per gallery slot
    // Per candidate decoy, the key points where it comes nearer than the
    // gallery (the only ones it can ever take), as key point << 16 | distance.
    std::vector<uint32_t> entries;
    // Candidate c owns entries[first[c]] up to but not including entries[first[c + 1]], which is
    // why one extra element closes the list.
    std::vector<uint32_t> first;  // [candidate], and the end
};

// Share of an impostor accepted: a certain decision for sure, an uncertain
// one by the check at the rate outcome_value assumes.
double accepted_share(int kind)
{
    return kind == fr_decision_certain ? 1.0 : kind == fr_decision_uncertain ? 0.03 : 0.0;
}

// The root keeps the order of distances but can create ties: 1000000 and 1001000 both become 1000.
// Comparisons are strict, so the earlier owner keeps a tied key point. The root of an int32 is at
// most 46340, so 65535 can stand for a distance larger than any real one.
inline uint16_t compress(int32_t d) { return uint16_t(std::min(65535.0, std::floor(std::sqrt(double(d))))); }

// Takes the counts apart from the probe so that a trial decoy can be judged without changing it.
// Gallery slots come before decoys, and a tie goes to the lower slot, so a decoy has to hold
// strictly more key points than the best person to win.
int decide(const DecoyProbe& p, const std::vector<int>& counts, bool* right)
{
    const int n = int(counts.size());
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (counts[i] > counts[best]) best = i;
    // The runner-up may be a decoy, so decoys can make a decision uncertain without winning it.
    int second = 0;
    for (int i = 0; i < n; ++i)
        if (i != best) second = std::max(second, counts[i]);
    *right = false;
    // Has to precede the reads below, because votes and gallery_persons have no elements for
    // decoys.
    if (best >= int(p.gallery_persons.size())) return fr_decision_decoy;
    const int b = counts[best], s = second, v = p.votes[best];
    *right = p.gallery_persons[best] == p.probe_person_index;
    // With b = 300, a runner-up of 60 is still certain, since 6000 <= 6000. A runner-up of 140 is
    // certain only with more than 71 votes, and from 150 on the decision is uncertain whatever the
    // votes. From b = 573 the runner-up no longer matters.
    return b >= 573 || 100 * s <= 20 * b || (100 * s < 50 * b && v > 71) ? fr_decision_certain : fr_decision_uncertain;
}

}  // namespace

void train_decoys(const Identities& ids, const FaceFeatures& train, uint64_t seed, const DecoyOptions& options,
                  std::string& report)
{
    // Salt 1 here and salt 2 in train_svm give the two trainings different galleries from one
    // seed.
    std::vector<TDraw> draws = make_draws(ids, train, mix_key(seed, 1));
    // Probes of galleries under 20 persons, at most 300 per set, impostors
    // and registered persons alike.
    struct Pick {
        int draw, probe;
    };
    std::vector<Pick> picks;
    for (int ds = 0; ds < kNumDatasets; ++ds) {
        std::vector<Pick> all;
        // Only galleries below the minimum size are filled up with decoys, so larger ones would
        // tell nothing about a candidate.
        for (const TDraw& d : draws)
            if (d.dataset == ds && d.persons < FR_GF_MIN_GALLERY_SIZE)
                for (int i = 0; i < int(d.probe_face.size()); ++i) all.push_back({d.index, i});
        std::vector<int> order(all.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
        // Shuffling before the cut spreads the picked probes over all small draws of the set
        // instead of taking the first draws whole.
        keyed_shuffle(order, mix_key(seed, 500 + uint64_t(ds)));
        for (size_t i = 0; i < order.size() && i < size_t(options.probes_per_set); ++i) picks.push_back(all[size_t(order[i])]);
    }
    // Candidates: faces of training persons at every size, 100 per set, and
    // blends of 2 to 48 faces of one set (per key point the direction of the
    // descriptors' sum), 50 per set: a blend lies nearer to a face it does
    // not show than another face does, and takes key points from strangers
    // more than from a face's own person.
    struct Cand {
        std::vector<int> faces, scales;
        std::vector<int> persons;  // whose probes it is not judged on: its faces' persons, for up to three faces
    };
    std::vector<Cand> pool;
    for (int ds = 0; ds < kNumDatasets; ++ds) {
        std::vector<int> faces;
        for (int f : train.faces)
            if (ids.faces[f].dataset == ds) faces.push_back(f);
        keyed_shuffle(faces, mix_key(seed, 600 + uint64_t(ds)));
        auto scale_of = [&](int f, uint64_t salt) {
            return int(key_uniform(mix_key(seed, uint64_t(f) * 11 + salt)) * double(kScales.size()));
        };
        int taken = 0;
        for (int f : faces) {
            if (taken == options.faces_per_set) break;
            // Singles use salt 5 and blend b uses 17 + b, so a face can enter different blends at
            // different sizes.
            const int s = scale_of(f, 5);
            if (train.at(f, s).empty()) continue;
            pool.push_back({{f}, {s}, {ids.faces[f].person}});
            ++taken;
        }
        const int kBlend[5] = {2, 4, 8, 16, 48};
        for (int b = 0; b < 50; ++b) {
            std::vector<int> order = faces;
            keyed_shuffle(order, mix_key(seed, 700 + uint64_t(ds) * 100 + uint64_t(b)));
            Cand c;
            for (int f : order) {
                // A set with fewer usable faces than the blend asks for gives a smaller blend; the
                // test below therefore looks at the number actually gathered.
                if (int(c.faces.size()) == kBlend[b % 5]) break;
                const int s = scale_of(f, 17 + uint64_t(b));
                if (train.at(f, s).empty()) continue;
                c.faces.push_back(f);
                c.scales.push_back(s);
            }
            // Larger blends get no persons and are judged on every probe that has room for them,
            // even those of people who went into the blend.
            if (c.faces.size() <= 3)
                for (int f : c.faces) c.persons.push_back(ids.faces[f].person);
            pool.push_back(c);
        }
    }
    const int np = int(picks.size()), nc = int(pool.size());
    std::vector<DecoyProbe> probes(static_cast<size_t>(np));
    // One row of 16 values per key point, in the layout unpack_feature writes, so candidates can
    // go to the same distance function as real faces.
    std::vector<std::vector<int16_t>> cand_desc(pool.size(), std::vector<int16_t>(FR_GF_KEY_POINT_SIZE * 16));
    parallel_for(nc, [&](int c) {
        const Cand& cand = pool[size_t(c)];
        std::vector<int16_t>& out = cand_desc[size_t(c)];
        // A single face keeps its descriptors untouched and skips the rescaling applied to blends.
        if (cand.faces.size() == 1) {
            unpack_feature(train.at(cand.faces[0], cand.scales[0]).data(), out.data());
            return;
        }
        std::vector<float> sum(out.size(), 0.0f);
        std::vector<int16_t> one(out.size());
        for (size_t m = 0; m < cand.faces.size(); ++m) {
            unpack_feature(train.at(cand.faces[m], cand.scales[m]).data(), one.data());
            for (size_t i = 0; i < one.size(); ++i) sum[i] += float(one[i]);
        }
        for (int k = 0; k < FR_GF_KEY_POINT_SIZE; ++k) {
            float n = 0;
            for (int i = 0; i < 16; ++i) n += sum[size_t(k) * 16 + size_t(i)] * sum[size_t(k) * 16 + size_t(i)];
            n = std::sqrt(n);
            // Each key point is brought to a length of about 4095 on its own: a component holding
            // half of the length becomes 2047, the fraction being cut off. A zero sum stays zero
            // instead of dividing by zero.
            for (int i = 0; i < 16; ++i)
                out[size_t(k) * 16 + size_t(i)] = n > 0 ? int16_t(sum[size_t(k) * 16 + size_t(i)] / n * 4095.0f) : 0;
        }
    });
    parallel_for(np, [&](int i) {
        const TDraw& d = draws[size_t(picks[i].draw)];
        const int pi = picks[i].probe;
        DecoyProbe& p = probes[size_t(i)];
        p.draw = d.index;
        p.persons = d.persons;
        p.truth = d.probe_person[size_t(pi)];
        p.cell = d.dataset * 2 + (d.k == 3);
        p.probe_person_index = ids.faces[d.probe_face[size_t(pi)]].person;
        // Only registered probes are reweighted; impostors under the same light keep weight 1, so
        // the cost of accepting them is not diluted.
        p.weight = p.truth > 0 && d.dataset == kYaleB && !ids.faces[d.probe_face[size_t(pi)]].enrollable
                       ? options.yale_cross_light_weight
                       : 1.0;
        std::vector<int16_t> q(FR_GF_KEY_POINT_SIZE * 16), g(FR_GF_KEY_POINT_SIZE * 16);
        unpack_feature(train.at(d.probe_face[size_t(pi)], d.probe_scale[size_t(pi)]).data(), q.data());
        // Each person's best face by the coarse score, in database order.
        struct Slot {
            int face, order, person_slot;
        };
        std::vector<Slot> slots;
        int order = 0;
        for (size_t ps = 0; ps < d.registered.size(); ++ps) {
            // Starting at -1 lets a face with score 0 be chosen. A person without registered faces
            // gets no slot, so slot numbers and registered ids may differ and gallery_persons
            // makes the link.
            int best_face = -1, best_score = -1, best_order = 0;
            for (int f : d.registered[ps]) {
                unpack_feature(train.at(f, d.gallery_scale).data(), g.data());
                const int s = get_similarity_3x3(q.data(), g.data());
                // Equal scores keep the face that was registered first.
                if (s > best_score) {
                    best_score = s;
                    best_face = f;
                    best_order = order;
                }
                ++order;
            }
            if (best_face >= 0) slots.push_back({best_face, best_order, int(ps)});
        }
        // Slot order matters beyond layout: it settles ties for key points here and between
        // persons in decide.
        std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.order < b.order; });
        p.best.assign(FR_GF_KEY_POINT_SIZE, 65535);
        p.owner.assign(FR_GF_KEY_POINT_SIZE, 0);
        std::vector<int32_t> row(FR_GF_KEY_POINT_SIZE);
        for (size_t k = 0; k < slots.size(); ++k) {
            unpack_feature(train.at(slots[k].face, d.gallery_scale).data(), g.data());
            uint16_t vote;
            get_key_point_distances(q.data(), g.data(), row.data(), &vote);
            p.gallery_persons.push_back(d.person_of_slot[size_t(slots[k].person_slot)]);
            p.votes.push_back(vote);
            for (int kp = 0; kp < FR_GF_KEY_POINT_SIZE; ++kp) {
                const uint16_t c = compress(row[size_t(kp)]);
                // The first slot takes every key point unconditionally, so `owner` refers to a
                // real slot from then on.
                if (k == 0 || c < p.best[size_t(kp)]) {
                    p.best[size_t(kp)] = c;
                    p.owner[size_t(kp)] = uint8_t(k);
                }
            }
        }
        p.counts.assign(slots.size(), 0);
        for (int kp = 0; kp < FR_GF_KEY_POINT_SIZE; ++kp) ++p.counts[p.owner[size_t(kp)]];
        for (int c = 0; c < nc; ++c) {
            p.first.push_back(uint32_t(p.entries.size()));
            uint16_t vote;
            get_key_point_distances(q.data(), cand_desc[size_t(c)].data(), row.data(), &vote);
            for (int kp = 0; kp < FR_GF_KEY_POINT_SIZE; ++kp) {
                const uint16_t v = compress(row[size_t(kp)]);
                // Distances in `best` only shrink later, so a key point that the candidate cannot
                // take now can be left out for good. Key point 3 at distance 500 is packed as 3 *
                // 65536 + 500 = 197108.
                if (v < p.best[size_t(kp)]) p.entries.push_back(uint32_t(kp) << 16 | v);
            }
        }
        // Closing offset for the last candidate.
        p.first.push_back(uint32_t(p.entries.size()));
        p.entries.shrink_to_fit();
    });
    // Greedy choice, position by position.
    std::vector<int> chosen;
    std::vector<char> used(size_t(nc), 0);
    double total = 0;
    // Value of the decisions with no decoys at all, the baseline that each chosen candidate's gain
    // is added to.
    for (const DecoyProbe& p : probes) {
        bool right;
        const int kind = decide(p, p.counts, &right);
        total += p.weight * outcome_value(kind, right, p.truth == 0, options.impostor_cost);
    }
    const double start_value = total;
    // Impostors accepted per cell (set and K), as shares summed.
    const int cells = 2 * kNumDatasets;
    std::vector<double> cell_impostors(size_t(cells), 0.0), cell_accepted(size_t(cells), 0.0);
    auto count_cells = [&]() {
        // Counted afresh from the current state of all probes, so it has to be called after the
        // chosen decoy has been applied.
        std::fill(cell_accepted.begin(), cell_accepted.end(), 0.0);
        for (const DecoyProbe& p : probes)
            if (p.truth == 0) {
                bool right;
                cell_accepted[size_t(p.cell)] += accepted_share(decide(p, p.counts, &right));
            }
    };
    // The impostor count of a cell does not depend on the decoys, so once is enough.
    for (const DecoyProbe& p : probes) cell_impostors[size_t(p.cell)] += p.truth == 0;
    // The highest share in percent over the cells that have impostors. `change` is added on the
    // fly and the stored totals stay as they are, which lets several candidates be rated at once.
    auto worst_cell = [&](const double* change) {
        double worst = 0;
        for (int c = 0; c < cells; ++c)
            if (cell_impostors[size_t(c)] > 0)
                worst = std::max(worst, 100.0 * (cell_accepted[size_t(c)] + (change ? change[c] : 0.0)) /
                                            cell_impostors[size_t(c)]);
        return worst;
    };
    count_cells();
    const std::vector<double> start_cells = cell_accepted;
    // Position is part of the choice: a gallery uses only the first decoys, as many as it lacks to
    // the minimum. With a minimum of 20, one of 12 persons sees positions 0 to 7, so early
    // positions touch more probes than late ones.
    for (int pos = 0; pos < FR_NUM_DECOYS; ++pos) {
        std::vector<double> gain(size_t(nc), 0.0), score(size_t(nc), 0.0);
        parallel_for(nc, [&](int c) {
            if (used[size_t(c)]) {
                // Low enough to lose against any unused candidate, so no decoy is chosen twice.
                gain[size_t(c)] = score[size_t(c)] = -1e300;
                return;
            }
            double g = 0;
            // Local to the candidate: what it would add to or take from each cell's accepted
            // impostors.
            double change[2 * kNumDatasets] = {};
            for (int i = 0; i < np; ++i) {
                const DecoyProbe& p = probes[size_t(i)];
                if (pos >= FR_GF_MIN_GALLERY_SIZE - int(p.gallery_persons.size())) continue;
                bool involved = false;
                // A decoy has to be a stranger to the gallery and to the probe. Judged on its own
                // people it would take key points by true likeness and look far more effective
                // than it will be in use.
                for (int cp : pool[size_t(c)].persons)
                    involved = involved || cp == p.probe_person_index ||
                               std::find(p.gallery_persons.begin(), p.gallery_persons.end(), cp) != p.gallery_persons.end();
                if (involved) continue;
                // Works on a copy, because all candidates are tried against the same state of the
                // probe.
                std::vector<int> counts = p.counts;
                int mine = 0;
                for (uint32_t e = p.first[size_t(c)]; e < p.first[size_t(c) + 1]; ++e) {
                    const uint32_t kp = p.entries[e] >> 16;
                    // The entry was nearer than the gallery, but a decoy chosen earlier may
                    // already hold this key point at a smaller distance.
                    if ((p.entries[e] & 0xFFFF) < p.best[kp]) {
                        ++mine;
                        --counts[p.owner[kp]];
                    }
                }
                // Goes last, behind the gallery slots and earlier decoys, which is the place it
                // gets if it is chosen.
                counts.push_back(mine);
                bool r0, r1;
                const int k0 = decide(p, p.counts, &r0), k1 = decide(p, counts, &r1);
                // Only the difference counts: a probe whose decision keeps its kind and
                // correctness adds nothing, however many key points moved.
                g += p.weight * (outcome_value(k1, r1, p.truth == 0, options.impostor_cost) -
                                 outcome_value(k0, r0, p.truth == 0, options.impostor_cost));
                if (p.truth == 0) change[p.cell] += accepted_share(k1) - accepted_share(k0);
            }
            gain[size_t(c)] = g;
            // The penalty is in percentage points of the worst cell: with weight 2, a worst cell
            // of 5% takes 10 off the gain.
            score[size_t(c)] = options.worst_cell_weight > 0 ? g - options.worst_cell_weight * worst_cell(change) : g;
        });
        // The first of equal scores wins, so ties are settled by the candidate's index and not by
        // thread timing.
        const int best = int(std::max_element(score.begin(), score.end()) - score.begin());
        chosen.push_back(best);
        used[size_t(best)] = 1;
        // Adds the plain gain, not the penalised score. Probes skipped for involving the
        // candidate's persons are not in it, although the update below changes them too, so the
        // total covers judged effects only.
        total += gain[size_t(best)];
        // The chosen decoy takes its slot in every probe that uses it.
        parallel_for(np, [&](int i) {
            DecoyProbe& p = probes[size_t(i)];
            // Same room test as in the rating above; the two have to agree, or counts would gain
            // slots that were not judged.
            if (pos >= FR_GF_MIN_GALLERY_SIZE - int(p.gallery_persons.size())) return;
            // Gallery slots and decoys together do not exceed FR_GF_MIN_GALLERY_SIZE, since the
            // test above stops at that number.
            const uint8_t slot = uint8_t(p.counts.size());
            p.counts.push_back(0);
            for (uint32_t e = p.first[size_t(best)]; e < p.first[size_t(best) + 1]; ++e) {
                const uint32_t kp = p.entries[e] >> 16;
                const uint16_t v = uint16_t(p.entries[e] & 0xFFFF);
                if (v < p.best[kp]) {
                    --p.counts[p.owner[kp]];
                    ++p.counts[slot];
                    // Lowering the distance and moving the owner makes later positions compete
                    // with this decoy as well, so they are chosen for what they add to it.
                    p.best[kp] = v;
                    p.owner[kp] = slot;
                }
            }
        });
        if (options.worst_cell_weight > 0) count_cells();  // only the worst-cell choice and its report read them
    }
    // Little-endian bytes, as every feature.
    for (int pos = 0; pos < FR_NUM_DECOYS; ++pos) {
        // The order of choice is the order in the table, which keeps the first positions the ones
        // that smaller gaps were judged with.
        const std::vector<int16_t>& d = cand_desc[size_t(chosen[size_t(pos)])];
        uint8_t* out = g_decoys + size_t(pos) * FR_DECOY_FEATURE_SIZE;
        for (size_t i = 0; i < d.size(); ++i) {
            // The cast to unsigned comes first so that negative values split cleanly: -2 becomes
            // 0xFFFE and is written as FE, FF.
            out[2 * i] = uint8_t(uint16_t(d[i]) & 0xFF);
            out[2 * i + 1] = uint8_t(uint16_t(d[i]) >> 8);
        }
    }
    int per_set[kNumDatasets] = {0, 0, 0, 0}, blends = 0;
    for (int c : chosen) {
        // A blend is counted under the set of its first face, which is enough because its faces
        // come from one set.
        ++per_set[ids.faces[pool[size_t(c)].faces[0]].dataset];
        blends += pool[size_t(c)].faces.size() > 1;
    }
    char line[512];
    std::snprintf(line, sizeof line,
                  "decoys: 20 of %d candidates (orl %d, yaleB %d, essex faces94 %d, faces95 %d; %d blends) chosen on %d "
                  "probes of small training galleries; outcome %.0f -> %.0f\n",
                  nc, per_set[0], per_set[1], per_set[2], per_set[3], blends, np, start_value, total);
    say(report, line);
    if (options.worst_cell_weight > 0) {
        std::snprintf(line, sizeof line, "decoys: worst cell weight %g", options.worst_cell_weight);
        std::string cells_line = std::string(line) +
                                 "; impostors accepted on those probes (certain, and 0.03 of the uncertain), "
                                 "without -> with the decoys:";
        for (int c = 0; c < cells; ++c) {
            if (cell_impostors[size_t(c)] <= 0) continue;
            // Undoes the cell numbering: cell 3 is set 1 with K = 3.
            std::snprintf(line, sizeof line, " %s K=%d %.2f -> %.2f%% (%.0f);", kDatasetNames[c / 2], c % 2 ? 3 : 1,
                          100.0 * start_cells[size_t(c)] / cell_impostors[size_t(c)],
                          100.0 * cell_accepted[size_t(c)] / cell_impostors[size_t(c)], cell_impostors[size_t(c)]);
            cells_line += line;
        }
        cells_line += "\n";
        say(report, cells_line.c_str());
    }
}

namespace {

// ---------------------------------------------------------------------------
// Support-vector model.

// Where the comparison ended for one probe, and for an uncertain decision
// the displacement histograms against the candidate's first faces.
struct Record {
    int draw = 0, group = 0;  // group: dataset * 2 + (K == 3)
    bool cross_light = false;  // a Yale B probe lit from outside the registered lights
    // Ids are the 1-based ones of the database. `candidate` is 0 after a decoy decision, and
    // `faces` stays 0 unless the decision was uncertain.
    int truth = 0, kind = 0, candidate = 0, nearest = 0, faces = 0;
    // Offset in floats, not a histogram number; the record's `faces` histograms follow one another
    // from here, SVM_DIM apart.
    size_t hist = 0;  // first histogram in the job's list
};

struct Collected {
    std::vector<Record> records;
    std::vector<float> hists;
};

// Rejects every candidate, so that only the comparison's own decision counts.
const svm_model_t& reject_all()
{
    // Static because the model keeps pointers to these arrays. The plain init flag is not guarded
    // against threads, so the first call has to be made before workers start, as collect does.
    static float zero[SVM_DIM] = {}, one[SVM_DIM], alpha0 = 0.0f;
    static bool init = false;
    if (!init) {
        std::fill(one, one + SVM_DIM, 1.0f);
        init = true;
    }
    static const svm_model_t m = {1, 1.0f, 30.0f, zero, one, &alpha0, zero, {0.0f, 3.0f, -1.5f, 2.25f}};
    return m;
}

Collected collect(const Identities& ids, const std::vector<TDraw>& draws, const FaceFeatures& train)
{
    const svm_model_t& reject = reject_all();
    const int kChunks = 8;
    // Each draw is split into eight jobs with a database and an analyzer of their own, so the
    // workers share nothing they write to. The merged order follows draw and chunk and is the same
    // for any thread count.
    std::vector<Collected> parts(draws.size() * kChunks);
    parallel_for(int(parts.size()), [&](int job) {
        const TDraw& d = draws[size_t(job / kChunks)];
        const int chunk = job % kChunks;
        Collected& out = parts[size_t(job)];
        const tez_config config = tool_config();
        face_feature_database_t* db = make_database(d, train, nullptr);
        face_feature_analyzer_internal_t* an = face_feature_analyzer_create(&config, FR_MAX_FACES_IN_DATABASE);
        an->svm_model = &reject;
        std::vector<int16_t> q(FR_GF_KEY_POINT_SIZE * 16), r(FR_GF_KEY_POINT_SIZE * 16);
        fr_match_pairs_t pairs;
        // Fills a small gallery up to the minimum size; larger ones get none.
        const int decoys = db->num_persons < FR_GF_MIN_GALLERY_SIZE ? FR_GF_MIN_GALLERY_SIZE - db->num_persons : 0;
        // Chunk 3 takes probes 3, 11, 19 and so on, which spreads each person's probes over the
        // jobs.
        for (size_t i = size_t(chunk); i < d.probe_face.size(); i += kChunks) {
            std::vector<uint8_t> feat = train.at(d.probe_face[i], d.probe_scale[i]);
            face_feature_data_t query{};
            query.feature = feat.data();
            int32_t res[2], person;
            face_feature_analyzer_compare(an, db, &query, res, &person, tez_false);
            fr_decision kind = fr_decision_decoy;
            // The results of the comparison feed the decision, so the two calls belong together in
            // this order. A probe whose decision fails leaves no record and is missing from all
            // later shares.
            if (determine_person_id(an, db, db->num_database + decoys, res, &person, tez_false, &kind) != tez_success)
                continue;
            Record rec;
            rec.draw = d.index;
            rec.group = d.dataset * 2 + (d.k == 3);
            rec.truth = d.probe_person[i];
            rec.cross_light = d.dataset == kYaleB && !ids.faces[size_t(d.probe_face[i])].enrollable;
            rec.kind = kind;
            rec.candidate = kind == fr_decision_decoy ? 0 : person;
            rec.nearest = res[1];
            // Taken before the histograms are appended, so it marks where this record's block
            // begins.
            rec.hist = out.hists.size();
            if (kind == fr_decision_uncertain) {
                unpack_feature(feat.data(), q.data());
                // Looks only at entries of the person the decision named, in database order, and
                // stops at the number of faces allowed for the check.
                for (int e = 0; e < db->num_database && rec.faces < FR_SVM_MAX_FACES; ++e) {
                    if (db->database[e].metadata.person_id != person) continue;
                    unpack_feature(db->database[e].feature, r.data());
                    face_feature_analyzer_get_match_pair(q.data(), r.data(), &pairs);
                    mark_unmatched_pairs(&pairs);
                    // Growing the list may move it, so the address of the new block is taken only
                    // after the resize.
                    out.hists.resize(out.hists.size() + SVM_DIM);
                    svm_extract_feature(pairs.query_index_x, pairs.query_index_y, pairs.ref_index_x, pairs.ref_index_y,
                                        &out.hists[out.hists.size() - SVM_DIM]);
                    ++rec.faces;
                }
            }
            out.records.push_back(rec);
        }
        face_feature_analyzer_destroy(an);
        face_feature_database_destroy(db);
    });
    Collected all;
    for (Collected& p : parts) {
        const size_t base = all.hists.size();
        for (Record rec : p.records) {
            // Offsets were relative to the job's own list; the base has to be read before that
            // list is appended. With 2 histograms already merged, a record at 0 moves to 2 *
            // SVM_DIM.
            rec.hist += base;
            all.records.push_back(rec);
        }
        all.hists.insert(all.hists.end(), p.hists.begin(), p.hists.end());
    }
    return all;
}

// Dual coordinate ascent with second-order working-set selection (as in
// LIBSVM); label +1 different persons, -1 the same person.
// C: the bound of each sample's multiplier (its weight in the margin).
void smo(const std::vector<float>& K, const std::vector<int>& y, int n, const std::vector<double>& Cs,
         std::vector<double>& a, double& rho)
{
    // All multipliers start at zero, which satisfies the equality constraint sum y * a = 0, and
    // the gradient Qa - 1 is then -1 everywhere. Each step moves two multipliers so that the
    // constraint keeps holding.
    a.assign(size_t(n), 0.0);
    std::vector<double> G(size_t(n), -1.0);
    auto Kij = [&](int i, int j) { return double(K[size_t(i) * size_t(n) + size_t(j)]); };
    auto Q = [&](int i, int j) { return double(y[size_t(i)] * y[size_t(j)]) * Kij(i, j); };
    const double eps = 1e-3, tau = 1e-12;
    for (int iter = 0; iter < 400000; ++iter) {
        int i = -1;
        double gmax = -HUGE_VAL;
        for (int t = 0; t < n; ++t) {
            const double C = Cs[size_t(t)];
            // Candidates whose multiplier can still move in the direction of its label without
            // leaving [0, C].
            const bool up = (y[size_t(t)] == 1 && a[size_t(t)] < C) || (y[size_t(t)] == -1 && a[size_t(t)] > 0);
            if (up && -y[size_t(t)] * G[size_t(t)] >= gmax) {
                gmax = -y[size_t(t)] * G[size_t(t)];
                i = t;
            }
        }
        if (i < 0) break;
        int j = -1;
        double gmin = HUGE_VAL, obj_min = HUGE_VAL;
        for (int t = 0; t < n; ++t) {
            const double C = Cs[size_t(t)];
            const bool low = (y[size_t(t)] == 1 && a[size_t(t)] > 0) || (y[size_t(t)] == -1 && a[size_t(t)] < C);
            if (!low) continue;
            const double g = -y[size_t(t)] * G[size_t(t)];
            gmin = std::min(gmin, g);
            // The violation against i. Its square over the curvature is the gain expected from the
            // pair, and j is the partner with the largest gain rather than the largest violation.
            const double b = gmax - g;
            if (b > 0) {
                double aa = Kij(i, i) + Kij(t, t) - 2.0 * Kij(i, t);
                // A curvature of zero, as two identical samples give, would divide by zero; the
                // tiny value stands in for it.
                if (aa <= 0) aa = tau;
                if (-(b * b) / aa <= obj_min) {
                    obj_min = -(b * b) / aa;
                    j = t;
                }
            }
        }
        // Done when the largest violation is under 0.001. Otherwise the iteration limit ends the
        // loop with the multipliers reached so far, which still satisfy the constraints.
        if (j < 0 || gmax - gmin < eps) break;
        // Copies, because ai and aj below are references and the gradient update needs the values
        // before the step.
        const double old_ai = a[size_t(i)], old_aj = a[size_t(j)];
        double& ai = a[size_t(i)];
        double& aj = a[size_t(j)];
        const double Ci = Cs[size_t(i)], Cj = Cs[size_t(j)];
        if (y[size_t(i)] != y[size_t(j)]) {
            double quad = Q(i, i) + Q(j, j) + 2 * Q(i, j);
            if (quad <= 0) quad = tau;
            // With unequal labels both multipliers move by the same amount, so their difference is
            // fixed. With bounds of 1, values 0.9 and 0.5 and a step of 0.3, they reach 1.2 and
            // 0.8 and are clipped to 1 and 0.6.
            const double delta = (-G[size_t(i)] - G[size_t(j)]) / quad, diff = ai - aj;
            ai += delta;
            aj += delta;
            if (diff > 0 && aj < 0) { aj = 0; ai = diff; }
            else if (diff <= 0 && ai < 0) { ai = 0; aj = -diff; }
            if (diff > Ci - Cj && ai > Ci) { ai = Ci; aj = Ci - diff; }
            else if (diff <= Ci - Cj && aj > Cj) { aj = Cj; ai = Cj + diff; }
        } else {
            double quad = Q(i, i) + Q(j, j) - 2 * Q(i, j);
            if (quad <= 0) quad = tau;
            // With equal labels one gives what the other takes, so their sum is fixed. From 0.2
            // and 0.1 a step of 0.5 leads to -0.3 and 0.6, which is clipped to 0 and 0.3.
            const double delta = (G[size_t(i)] - G[size_t(j)]) / quad, sum = ai + aj;
            ai -= delta;
            aj += delta;
            if (sum > Ci && ai > Ci) { ai = Ci; aj = sum - Ci; }
            else if (sum <= Ci && aj < 0) { aj = 0; ai = sum; }
            if (sum > Cj && aj > Cj) { aj = Cj; ai = sum - Cj; }
            else if (sum <= Cj && ai < 0) { ai = 0; aj = sum; }
        }
        const double di = ai - old_ai, dj = aj - old_aj;
        // Uses the change after clipping, not delta; with delta the gradient would drift away from
        // the multipliers.
        for (int t = 0; t < n; ++t) G[size_t(t)] += Q(t, i) * di + Q(t, j) * dj;
    }
    double sum = 0, ub = HUGE_VAL, lb = -HUGE_VAL;
    int free_count = 0;
    for (int t = 0; t < n; ++t) {
        const double yg = y[size_t(t)] * G[size_t(t)], C = Cs[size_t(t)];
        // Samples strictly inside their bounds lie on the margin, where y * G equals rho, so their
        // mean is the estimate. Those at a bound only limit rho from above or below.
        if (a[size_t(t)] > 0 && a[size_t(t)] < C) {
            sum += yg;
            ++free_count;
        } else if ((a[size_t(t)] >= C && y[size_t(t)] == -1) || (a[size_t(t)] <= 0 && y[size_t(t)] == 1)) {
            ub = std::min(ub, yg);
        } else {
            lb = std::max(lb, yg);
        }
    }
    // With no free sample the middle of the allowed interval is taken.
    rho = free_count ? sum / free_count : (ub + lb) / 2;
}


// One fitted model: standardisation, support vectors with y * alpha, rho.
struct Fit {
    std::vector<float> shift, scale, sv;  // sv: standardised, as stored
    // One entry per support vector; its sign is the label, so a positive one pulls towards
    // different persons.
    std::vector<double> ya;
    double rho = 0;
};

Fit fit_svm(const std::vector<float>& hists, const std::vector<size_t>& at, const std::vector<int>& y,
            const std::vector<double>& weight, double gamma, double C)
{
    // `at` holds offsets of histograms in `hists`; y and weight run parallel to it. n has to be
    // above zero, since the means divide by it.
    const int n = int(at.size());
    Fit fit;
    fit.shift.resize(SVM_DIM);
    fit.scale.resize(SVM_DIM);
    for (int d = 0; d < SVM_DIM; ++d) {
        double m = 0, s = 0;
        for (size_t i : at) m += hists[i + size_t(d)];
        m /= n;
        for (size_t i : at) s += (hists[i + size_t(d)] - m) * (hists[i + size_t(d)] - m);
        s = std::sqrt(s / n);
        // Shift and scale pass through stored() before they are applied, so the solver works with
        // the values the model keeps and not with more exact ones.
        fit.shift[size_t(d)] = stored(float(-m));
        // One standard deviation becomes gamma units: with s = 0.5 and gamma = 2 the factor is 4.
        // The floor of 0.01 keeps bins that hardly vary from getting a huge or infinite factor.
        fit.scale[size_t(d)] = stored(float(gamma / std::max(s, 0.01)));
    }
    std::vector<float> Z(size_t(n) * SVM_DIM);
    for (int i = 0; i < n; ++i)
        for (int d = 0; d < SVM_DIM; ++d)
            Z[size_t(i) * SVM_DIM + size_t(d)] =
                stored((hists[at[size_t(i)] + size_t(d)] + fit.shift[size_t(d)]) * fit.scale[size_t(d)]);
    // The kernel is exp(-d / 1800). raw_value repeats the constant and has to change with it; the
    // effective width is tuned through gamma instead.
    const float two_s2 = 2.0f * 30.0f * 30.0f;
    // The full matrix is kept. With the limits set in train_svm, n is at most 4 * 1800 = 7200,
    // which takes about 207 MB.
    std::vector<float> K(size_t(n) * size_t(n));
    parallel_for(n, [&](int i) {
        for (int j = 0; j < n; ++j) {
            float d = 0;
            for (int k = 0; k < SVM_DIM; ++k) {
                const float t = Z[size_t(i) * SVM_DIM + size_t(k)] - Z[size_t(j) * SVM_DIM + size_t(k)];
                d += t * t;
            }
            K[size_t(i) * size_t(n) + size_t(j)] = std::exp(-d / two_s2);
        }
    });
    std::vector<double> a, Cs(static_cast<size_t>(n));
    // The weight scales how much a sample's errors may cost: C = 10 with weight 0.5 limits its
    // multiplier to 5.
    for (int i = 0; i < n; ++i) Cs[size_t(i)] = C * weight[size_t(i)];
    smo(K, y, n, Cs, a, fit.rho);
    for (int j = 0; j < n; ++j)
        if (a[size_t(j)] > 0) {
            fit.ya.push_back(y[size_t(j)] * a[size_t(j)]);
            fit.sv.insert(fit.sv.end(), Z.begin() + ptrdiff_t(size_t(j) * SVM_DIM), Z.begin() + ptrdiff_t(size_t(j + 1) * SVM_DIM));
        }
    return fit;
}

// sum_j y_j a_j K(x_j, x) - rho for one histogram, computed as the library does.
double raw_value(const Fit& fit, const float* h)
{
    float z[SVM_DIM];
    for (int d = 0; d < SVM_DIM; ++d) z[d] = (h[d] + fit.shift[size_t(d)]) * fit.scale[size_t(d)];
    const float two_s2 = 2.0f * 30.0f * 30.0f;
    // Positive values speak for different persons and negative ones for the same person, following
    // the labels given to smo.
    double v = -fit.rho;
    for (size_t j = 0; j < fit.ya.size(); ++j) {
        const float* x = &fit.sv[j * SVM_DIM];
        float d = 0;
        for (int k = 0; k < SVM_DIM; ++k) {
            const float t = x[k] - z[k];
            d += t * t;
        }
        v += fit.ya[j] * std::exp(double(-d / two_s2));
    }
    return v;
}

struct OperatingPoint {
    // A score of -1 lets the first scale tried win even if it accepts nobody.
    double kappa = 1, offset = 0, score = -1;
};

// The scale k and offset b of the value k * raw + b that keep every set's
// impostors (with one and with three registered faces) and wrong persons at
// or under the target while accepting the most right persons (mean share over
// the sets). A set whose certain decisions alone exceed the target may not
// accept more through the check.
OperatingPoint choose_operating_point(const std::vector<const Record*>& calib, const std::vector<std::vector<double>>& raw,
                                      double impostor_target, double yale_weight)
{
    const int groups = 2 * kNumDatasets;
    std::vector<long> impostors(size_t(groups), 0), genuine(size_t(groups), 0), certain_imp(size_t(groups), 0),
        certain_right(size_t(groups), 0), certain_wrong(size_t(groups), 0);
    for (const Record* r : calib) {
        (r->truth ? genuine : impostors)[size_t(r->group)]++;
        // Certain decisions do not depend on the model, so they are a fixed part of each group's
        // counts for every scale and offset.
        if (r->kind == fr_decision_certain) {
            if (!r->truth) ++certain_imp[size_t(r->group)];
            else if (r->candidate == r->truth) ++certain_right[size_t(r->group)];
            else ++certain_wrong[size_t(r->group)];
        }
    }
    OperatingPoint best;
    for (double kappa : {0.25, 0.35, 0.5, 0.7, 1.0, 1.4, 2.0, 2.8, 4.0, 5.6, 8.0}) {
        // Each uncertain record is accepted for offsets b under its own tau.
        struct Item {
            double tau;
            int group;
            int what;  // 0 right, 1 impostor, 2 wrong person
        };
        std::vector<Item> items;
        for (size_t c = 0; c < calib.size(); ++c) {
            const Record& r = *calib[c];
            if (r.kind != fr_decision_uncertain || raw[c].empty()) continue;
            // The threshold falls as `nearest` grows: 120 gives 1.8, and from 300 on it is zero.
            const double T = std::max(0.0, 3.0 - r.nearest / 100.0);
            std::vector<double> t;
            // A face passes when kappa * v + b < -T, so this is the offset below which it does.
            // With T = 1.8, kappa = 2 and v = -1.5 the limit is 1.2.
            for (double v : raw[c]) t.push_back(-T - kappa * v);
            std::sort(t.rbegin(), t.rend());
            // In descending order this element is the limit at which a majority passes: index 1 of
            // three faces needs two of them, index 1 of two needs both, and a single face decides
            // alone.
            const size_t need = t.size() / 2;  // more than half of the faces
            items.push_back({t[need], r.group, !r.truth ? 1 : r.candidate == r.truth ? 0 : 2});
        }
        // Lowering b accepts the records in just this order, so one pass tries all useful offsets.
        std::sort(items.begin(), items.end(), [](const Item& p, const Item& q) { return p.tau > q.tau; });
        std::vector<long> imp = certain_imp, right = certain_right, wrong = certain_wrong;
        // Tells whether one more acceptance would break the limit. A target of 1% on 250 impostors
        // allows 2.5, so the third is refused. If four are already certain, the limit is 4 and no
        // further one is admitted.
        auto over = [&](int g, int what) {
            if (what == 1)
                return double(imp[size_t(g)] + 1) >
                       std::max(impostor_target / 100.0 * double(impostors[size_t(g)]), double(certain_imp[size_t(g)]));
            if (what == 2)
                return double(wrong[size_t(g)] + 1) >
                       std::max(impostor_target / 100.0 * double(genuine[size_t(g)]), double(certain_wrong[size_t(g)]));
            return false;
        };
        // Starts above the highest limit, where no uncertain record is accepted.
        double b = items.empty() ? 0.0 : items[0].tau + 1.0;
        for (size_t i = 0; i < items.size(); ++i) {
            const Item& it = items[i];
            if (over(it.group, it.what)) {
                // The first record that breaks a limit ends the search for all groups, since one
                // offset serves them all. Halfway to the last accepted record leaves room on both
                // sides.
                b = i ? (items[i - 1].tau + it.tau) / 2 : it.tau + 1.0;
                break;
            }
            if (it.what == 1) ++imp[size_t(it.group)];
            if (it.what == 2) ++wrong[size_t(it.group)];
            if (it.what == 0) ++right[size_t(it.group)];
            b = i + 1 < items.size() ? (it.tau + items[i + 1].tau) / 2 : it.tau - 1.0;
        }
        double score = 0, counted = 0;
        for (int g = 0; g < groups; ++g)
            if (genuine[size_t(g)]) {
                // The mean is taken over groups, so each set counts once per K; groups without
                // genuine probes are left out.
                const double w = g / 2 == kYaleB ? yale_weight : 1.0;
                score += w * double(right[size_t(g)]) / double(genuine[size_t(g)]);
                counted += w;
            }
        score = counted > 0 ? score / counted : 0.0;
        // Strict, so of equally good scales the smallest is kept.
        if (score > best.score) best = {kappa, b, score};
    }
    return best;
}

}  // namespace

TrainedSvm train_svm(const Identities& ids, const FaceFeatures& train, uint64_t seed, double impostor_target,
                     const SvmOptions& options, std::string& report)
{
    const std::vector<TDraw> draws = make_draws(ids, train, mix_key(seed, 2));
    const Collected data = collect(ids, draws, train);
    // Even draws train the model, odd draws choose its operating point.
    // Every set gives at most 600 same-person pairs and twice as many of
    // other persons, so that no set's geometry dominates.
    std::vector<size_t> at;
    std::vector<int> y;
    std::vector<double> weight;
    int npos = 0, nneg = 0;
    for (int ds = 0; ds < kNumDatasets; ++ds) {
        std::vector<size_t> pos, neg;
        std::vector<char> cross;  // by histogram index / SVM_DIM
        for (const Record& r : data.records) {
            // make_draws adds eight draws per set and K, so parity follows the row of its tables:
            // even draws have 8, 12, 16 and 30 persons and odd ones 8, 12, 20 and 30, before the
            // cap.
            if (r.kind != fr_decision_uncertain || r.draw % 2 || r.group / 2 != ds) continue;
            for (int f = 0; f < r.faces; ++f) {
                // An impostor's truth of 0 never equals a candidate id, so impostors and wrongly
                // named persons both land among the other-person pairs.
                const size_t h = r.hist + size_t(f) * SVM_DIM;
                (r.candidate == r.truth ? pos : neg).push_back(h);
                if (cross.size() <= h / SVM_DIM) cross.resize(h / SVM_DIM + 1, 0);
                cross[h / SVM_DIM] = r.cross_light;
            }
        }
        auto weight_of = [&](size_t h) { return cross[h / SVM_DIM] ? options.yale_cross_light_weight : 1.0; };
        auto thin = [&](std::vector<size_t>& v, size_t keep, uint64_t key) {
            if (v.size() <= keep) return;
            std::vector<int> order(v.size());
            for (size_t i = 0; i < v.size(); ++i) order[i] = int(i);
            keyed_shuffle(order, key);
            order.resize(keep);
            // Sorting restores the collected order after the random selection, so thinning changes
            // which samples are used but not their sequence.
            std::sort(order.begin(), order.end());
            std::vector<size_t> kept;
            for (int i : order) kept.push_back(v[size_t(i)]);
            v = kept;
        };
        thin(pos, 600, mix_key(seed, 31 + uint64_t(ds)));
        // Depends on `pos` being thinned first: 600 same-person pairs allow 1200 others, and 40
        // still allow 200 because of the floor of 100.
        thin(neg, 2 * std::max<size_t>(pos.size(), 100), mix_key(seed, 41 + uint64_t(ds)));
        for (size_t h : pos) {
            at.push_back(h);
            // The label for the same person; the sign has to agree with the acceptance rule, which
            // takes low values as a match.
            y.push_back(-1);
            weight.push_back(weight_of(h));
        }
        for (size_t h : neg) {
            at.push_back(h);
            y.push_back(1);
            weight.push_back(weight_of(h));
        }
        npos += int(pos.size());
        nneg += int(neg.size());
    }
    std::vector<const Record*> calib;
    for (const Record& r : data.records)
        if (r.draw % 2) calib.push_back(&r);
    // The kernel's reach (through the standardisation's scale) and the
    // margin's softness, chosen on the odd draws.
    Fit best_fit;
    OperatingPoint best_op;
    double best_gamma = 0, best_c = 0;
    for (double gamma : {1.0, 2.0, 3.5})
        for (double C : {1.0, 10.0}) {
            // The training pairs are the same for all six fits; only the scale and the margin's
            // softness change.
            Fit fit = fit_svm(data.hists, at, y, weight, gamma, C);
            std::vector<std::vector<double>> raw(calib.size());
            parallel_for(int(calib.size()), [&](int c) {
                const Record& r = *calib[size_t(c)];
                // Leaves the list empty, which choose_operating_point reads as nothing to check.
                if (r.kind != fr_decision_uncertain) return;
                for (int f = 0; f < r.faces; ++f) raw[size_t(c)].push_back(raw_value(fit, &data.hists[r.hist + size_t(f) * SVM_DIM]));
            });
            const OperatingPoint op = choose_operating_point(calib, raw, impostor_target, options.yale_operating_weight);
            std::printf("  support-vector model, scale %.1f, C %.0f: %zu support vectors, mean right share %.2f%%\n",
                        gamma, C, fit.ya.size(), 100 * op.score);
            // Models are compared by the share of right persons reached within the impostor limit,
            // not by their fit to the training pairs.
            if (op.score > best_op.score) {
                best_op = op;
                best_fit = std::move(fit);
                best_gamma = gamma;
                best_c = C;
            }
        }
    {
        // Training-side validation: the choosing galleries decided with the
        // chosen model (the check accepts a record whose value, scaled and
        // shifted, clears its threshold on more than half of its faces).
        std::vector<long> n_right(size_t(2 * kNumDatasets), 0), n_imp(size_t(2 * kNumDatasets), 0),
            right(size_t(2 * kNumDatasets), 0), imp(size_t(2 * kNumDatasets), 0), certain_imp(size_t(2 * kNumDatasets), 0);
        // Bytes again, because the workers write neighbouring elements at the same time.
        std::vector<char> pass(calib.size(), 0);
        parallel_for(int(calib.size()), [&](int c) {
            const Record& r = *calib[size_t(c)];
            if (r.kind != fr_decision_uncertain || r.faces == 0) return;
            const double T = std::max(0.0, 3.0 - r.nearest / 100.0);
            std::vector<double> t;
            for (int f = 0; f < r.faces; ++f)
                t.push_back(-T - best_op.kappa * raw_value(best_fit, &data.hists[r.hist + size_t(f) * SVM_DIM]));
            std::sort(t.rbegin(), t.rend());
            // The same threshold and majority rule as in choose_operating_point, so these counts
            // follow the acceptance its offset was derived from. A change to one has to be made in
            // the other.
            pass[size_t(c)] = t[t.size() / 2] > best_op.offset;
        });
        for (size_t c = 0; c < calib.size(); ++c) {
            const Record& r = *calib[c];
            const bool accepted = r.kind == fr_decision_certain || pass[c];
            if (r.truth) {
                ++n_right[size_t(r.group)];
                // Accepting a registered person under another's id does not count as right and is
                // not listed among the impostors either.
                right[size_t(r.group)] += accepted && r.candidate == r.truth;
            } else {
                ++n_imp[size_t(r.group)];
                imp[size_t(r.group)] += accepted;
                certain_imp[size_t(r.group)] += r.kind == fr_decision_certain;
            }
        }
        std::printf("training-side validation (choosing galleries), right / impostors accepted (certain):");
        for (int g = 0; g < 2 * kNumDatasets; ++g)
            if (n_right[size_t(g)] || n_imp[size_t(g)])
                std::printf(" %s K=%d %.1f%% / %.2f%% (%.2f%%);", kDatasetNames[g / 2], g % 2 ? 3 : 1,
                            100.0 * double(right[size_t(g)]) / double(std::max(1L, n_right[size_t(g)])),
                            100.0 * double(imp[size_t(g)]) / double(std::max(1L, n_imp[size_t(g)])),
                            100.0 * double(certain_imp[size_t(g)]) / double(std::max(1L, n_imp[size_t(g)])));
        std::printf("\n");
    }
    TrainedSvm svm;
    svm.shift = best_fit.shift;
    svm.scale = best_fit.scale;
    svm.sv = best_fit.sv;
    // The scale is folded into the multipliers and the bias, so the model yields kappa * raw +
    // offset directly. With kappa = 2, rho = 0.5 and offset = -0.3 the bias is -1.3.
    for (double ya : best_fit.ya) svm.alpha.push_back(stored(float(best_op.kappa * ya)));
    svm.bias = stored(float(-best_op.kappa * best_fit.rho + best_op.offset));
    svm.bind();
    char line[512];
    std::snprintf(line, sizeof line,
                  "support-vector model: %d same-person and %d other-person pairs of uncertain decisions; standardisation "
                  "scale %.1f, C %.0f: %zu support vectors; operating point: value x %.2f, offset %.3f (mean right share "
                  "%.1f%% on the choosing galleries)\n",
                  npos, nneg, best_gamma, best_c, best_fit.ya.size(), best_op.kappa, best_op.offset, 100 * best_op.score);
    say(report, line);
    return svm;
}

}  // namespace facerec
