// tez-train-blink-smile: trains the blink and smile classifiers, writes
// their tables and reports held-out accuracy and score distributions.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "boost.h"
#include "models/model_tables.h"
#include "samples.h"

namespace {

// Defaults that main overrides from the command line. Both trainers read the same object, so one
// --out or --threads value serves blink and smile alike.
struct Options {
    std::string data = TEZ_DATA_DIR, out = "models";
    int threads = 6;
    bool blink = true, smile = true;
    // Bounds on the absolute table value of one boosting round. Before the weights are normalised
    // again, a round scales a sample's weight by at most e^0.3, about 1.35, for blink and e^0.08,
    // about 1.08, for smile.
    double blink_clamp = 0.3, smile_clamp = 0.08;
    double rounds_scale = 1.0;  // below 1 for quick experiments; tables need 1
};

// Scores of one class on a held-out set.
struct Tally {
    int n = 0, hits = 0;
    int bins[11] = {};
    long sum = 0;
    void add(int score, bool hit)
    {
        ++n;
        hits += hit;
        // Integer division puts 0..9 into bin 0, 57 into bin 5 and 100 into bin 10, so scores must
        // lie in 0..100.
        ++bins[score / 10];
        sum += score;
    }
};

// The max with 1 turns the figures of an empty tally into 0 instead of dividing by zero;
// train_blink relies on this when it passes a tally without samples.
void report(const char* title, const Tally& pos, const Tally& neg, const char* pos_name, const char* neg_name)
{
    int n = pos.n + neg.n;
    std::printf("%s: %d samples, accuracy %.2f%% (%s %.2f%% of %d, %s %.2f%% of %d)\n", title, n,
                100.0 * (pos.hits + neg.hits) / std::max(1, n), pos_name, 100.0 * pos.hits / std::max(1, pos.n),
                pos.n, neg_name, 100.0 * neg.hits / std::max(1, neg.n), neg.n);
    for (const Tally* t : {&pos, &neg}) {
        std::printf("  %-7s mean %5.1f | score 0-9..90-99,100:", t == &pos ? pos_name : neg_name,
                    double(t->sum) / std::max(1, t->n));
        for (int b = 0; b < 11; ++b) std::printf(" %4.1f", 100.0 * t->bins[b] / std::max(1, t->n));
        std::printf(" %%\n");
    }
}

// Returns false when there are no files, no integer table fits or the table cannot be written. The
// accuracy figures are printed for information and do not affect the result.
bool train_blink(const Options& opt)
{
    std::vector<bs::EyeFile> files = bs::list_eye_files(opt.data);
    if (files.empty()) return false;
    // A fixed seed repeats the same jitters as long as the files come in the same order, since one
    // generator runs through all of them.
    std::mt19937 rng(20261226);
    bs::PatchSet train;
    train.width = blink_smile_layout::kBlinkPatchWidth;
    train.height = blink_smile_layout::kBlinkPatchHeight;
    int held = 0;
    for (const auto& f : files) {
        if (bs::eye_held_out(f)) {
            ++held;
            continue;
        }
        // Four copies, each cut plain and mirrored, give 8 patches per readable file.
        bs::add_blink_patches(f, rng, 4, &train);
    }
    std::fprintf(stderr, "blink: %zu training patches from %zu files, %d files held out\n", train.size(),
                 files.size() - held, held);
    bs::BoostOptions bo;
    // At a scale of 1 there is one round per record of the engine's table; a fraction is cut off.
    bo.rounds = int(blink_smile_layout::kBlinkRecords * opt.rounds_scale);
    bo.clamp = opt.blink_clamp;
    bo.threads = opt.threads;
    // real_adaboost holds one code byte per feature and patch, so memory grows with the product of
    // the two counts.
    bs::Boosted model = bs::real_adaboost(train, bs::all_features(train.width, train.height, blink_smile_layout::kBlinkMaxCell), bo);
    // A score above 50 is a blink: raw 502 and up.
    std::vector<lbp_lut_record_t> records =
        bs::quantize(model, {blink_smile_layout::kBlinkNormaliser, blink_smile_layout::kBlinkLutMax, 501.5});
    // quantize returns an empty vector when none of its scales meets the normaliser, the lut limit
    // and the boundary together.
    if (records.empty()) return false;
    // A scaled run has another record count than the layout, so it skips the file and goes
    // straight to the evaluation.
    if (opt.rounds_scale == 1.0 &&
        !bs::write_table(opt.out + "/blink_classifier.bin", tez_layout_blink_lbp_lut, blink_smile_layout::kBlinkPatchWidth,
                         blink_smile_layout::kBlinkPatchHeight, records))
        return false;

    Tally closed, open;
    for (const auto& f : files) {
        if (!bs::eye_held_out(f)) continue;
        bs::Gray patch, image;
        if (!bs::load_gray(f.path, &patch)) continue;
        tez_point l, r;
        bs::blink_eval_input(patch, f.right, &image, &l, &r);
        // raw is declared before score in the same statement, so its address is valid in the call.
        // A score of exactly 50 counts as open: a hit for an open eye, a miss for a closed one.
        int raw, score = bs::blink_score(records, &image.image, l, r, f.right, &raw);
        (f.closed ? closed : open).add(score, (score > 50) == f.closed);
    }
    report("blink, eyes_open_closed held out", closed, open, "closed", "open");

    // Eyes of faces_5pt at their own resolution: nearly all open.
    Tally eyes, none;
    for (const auto& f : bs::list_faces_5pt(opt.data, "testing.txt")) {
        bs::Gray face;
        if (!bs::load_gray(f.path, &face)) continue;
        tez_point l = {int(std::lround(f.lx)), int(std::lround(f.ly))}, r = {int(std::lround(f.rx)), int(std::lround(f.ry))};
        int raw;
        // Both eyes of a face are scored from the same pair of points, because the pair sets the
        // eye segment and the flag picks the eye.
        for (bool right : {false, true}) {
            int score = bs::blink_score(records, &face.image, l, r, right, &raw);
            eyes.add(score, score <= 50);
        }
    }
    report("blink, faces_5pt testing eyes (taken as open)", none, eyes, "-", "eyes");
    return true;
}

// The threshold of 48 has to agree with the boundary of 497.5 that train_smile gives to quantize;
// move them together.
void evaluate_smile(const char* title, const std::vector<bs::FaceSample>& faces,
                    const std::vector<lbp_lut_record_t>& records)
{
    Tally smile, neutral;
    for (const auto& f : faces) {
        bs::Gray face;
        if (!bs::load_gray(f.path, &face)) continue;
        tez_point l = {int(std::lround(f.lx)), int(std::lround(f.ly))}, r = {int(std::lround(f.rx)), int(std::lround(f.ry))};
        int raw, score = bs::smile_score(records, &face.image, l, r, &raw);
        (f.smile ? smile : neutral).add(score, (score >= 48) == f.smile);
    }
    report(title, smile, neutral, "smile", "neutral");
}

// Follows the same steps as train_blink, but the held-out part comes from the sets' own lists and
// folders instead of a hash.
bool train_smile(const Options& opt)
{
    std::vector<bs::FaceSample> faces = bs::list_faces_5pt(opt.data, "training.txt");
    std::vector<bs::FaceSample> genki = bs::list_genki(opt.data, "train");
    // Only faces_5pt is required; with no GENKI files the training goes on without them.
    if (faces.empty()) return false;
    // Its own generator keeps the smile jitters the same whether or not blink was trained before.
    std::mt19937 rng(20261227);
    bs::PatchSet train;
    train.width = blink_smile_layout::kSmilePatchWidth;
    train.height = blink_smile_layout::kSmilePatchHeight;
    // Two copies, each also mirrored, give 4 patches per face with the eyes moved by up to 1
    // pixel; the GENKI call below gives 6 with up to 1.5.
    for (const auto& f : faces) bs::add_smile_patches(f, rng, 2, 1.0, &train);
    // GENKI's eye points are estimates: more jitter, more copies.
    for (const auto& f : genki) bs::add_smile_patches(f, rng, 3, 1.5, &train);
    std::fprintf(stderr, "smile: %zu training patches from %zu faces_5pt and %zu GENKI faces\n", train.size(),
                 faces.size(), genki.size());
    bs::BoostOptions bo;
    bo.rounds = int(blink_smile_layout::kSmileRecords * opt.rounds_scale);
    bo.clamp = opt.smile_clamp;
    bo.threads = opt.threads;
    bs::Boosted model = bs::real_adaboost(train, bs::all_features(train.width, train.height, blink_smile_layout::kSmileMaxCell), bo);
    // A score of 48 or more is a smile: raw 498 and up.
    std::vector<lbp_lut_record_t> records =
        bs::quantize(model, {blink_smile_layout::kSmileNormaliser, blink_smile_layout::kSmileLutMax, 497.5});
    if (records.empty()) return false;
    if (opt.rounds_scale == 1.0 &&
        !bs::write_table(opt.out + "/smile_classifier.bin", tez_layout_smile_lbp_lut, blink_smile_layout::kSmilePatchWidth,
                         blink_smile_layout::kSmilePatchHeight, records))
        return false;
    evaluate_smile("smile, faces_5pt testing.txt", bs::list_faces_5pt(opt.data, "testing.txt"), records);
    evaluate_smile("smile, GENKI-4K test/ (eyes from the mean framing)", bs::list_genki(opt.data, "test"), records);
    return true;
}

}  // namespace

// Exit codes: 0 for success, 1 when a training fails, 2 for an unknown option.
int main(int argc, char** argv)
{
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Advances the loop's own index, so the value is not read as an option on the next turn;
        // for an option in last place it does not read past argv.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--data") opt.data = next();
        else if (a == "--out") opt.out = next();
        else if (a == "--threads") opt.threads = std::atoi(next().c_str());
        else if (a == "--only") {
            std::string w = next();
            opt.blink = w == "blink";
            opt.smile = w == "smile";
        } else if (a == "--blink-clamp") opt.blink_clamp = std::atof(next().c_str());
        else if (a == "--smile-clamp") opt.smile_clamp = std::atof(next().c_str());
        else if (a == "--rounds-scale") opt.rounds_scale = std::atof(next().c_str());
        else {
            std::fprintf(stderr,
                         "usage: tez-train-blink-smile [--data DIR] [--out DIR] [--threads N] [--only blink|smile]\n"
                         "       [--blink-clamp C] [--smile-clamp C] [--rounds-scale S]\n");
            return 2;
        }
    }
    // Blink runs first, and its failure ends the program before smile is tried.
    if (opt.blink && !train_blink(opt)) {
        std::fprintf(stderr, "blink training failed\n");
        return 1;
    }
    if (opt.smile && !train_smile(opt)) {
        std::fprintf(stderr, "smile training failed\n");
        return 1;
    }
    return 0;
}
