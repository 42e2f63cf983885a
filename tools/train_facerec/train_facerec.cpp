// Trainer of the built-in face recognition models: the eye refiner (boosted
// pixel-comparison ferns on BioID pupils and faces_5pt eyes, at many face
// sizes), the decoy gallery and the support-vector model of match geometry
// (galleries of training persons of the identity sets, at many face sizes,
// under Yale B's lights). Persons at odd places of each set are held out for
// the figures (tez-eval-facerec); nothing here reads them, except the
// optional --bench at the end.
//
//   tez-train-facerec [--data DIR] [--out MODELS_DIR] [--threads N] [--seed N] [--bench] [--light]
//                     [--refiner-cache FILE] [--refiner-yale STARTS] [--decoy-impostor-cost X] [--decoy-probes N]
//                     [--decoy-faces N] [--decoy-yale-weight X] [--decoy-worst-weight X] [--svm-yale-weight X]
//                     [--svm-yale-choice X]
//
// --bench measures the tables just trained on the held-out persons as
// tez-eval-facerec measures the built-in ones, and --light (also part of
// --bench) as tez-eval-facerec light does; the other options change what the
// trainer learns from, for such comparisons: --refiner-yale trains the ferns
// a second time with Yale B's training crops under all their lights added
// (STARTS per crop and size), the --decoy options what the choice of decoys
// weighs (see DecoyOptions), the --svm options the weight of Yale B's
// cross-light pairs in the support-vector model (see SvmOptions).
//
// Deterministic: fixed seeds, keyed random numbers, work split by index and
// merged in order, so the tables are the same bytes for any thread count.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "facerec_bench.h"
#include "facerec_data.h"
#include "match_trainer.h"
#include "model_storage.h"
#include "refiner_trainer.h"

using namespace facerec;

int main(int argc, char** argv)
{
    std::string data = TEZ_DATA_DIR, out = "models", eyes_file = default_eyes_file();
    uint64_t seed = 20261226;
    bool bench = false, light = false;
    std::string refiner_cache;  // trained ferns kept between runs that change later stages only
    DecoyOptions decoy_options;
    SvmOptions svm_options;
    int refiner_yale_starts = 0;  // starts per Yale B training crop and size; 0 leaves Yale B out
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--data") data = next();
        else if (a == "--out") out = next();
        else if (a == "--threads") g_threads = std::clamp(std::atoi(next().c_str()), 1, 8);
        else if (a == "--seed") seed = std::strtoull(next().c_str(), nullptr, 10);
        else if (a == "--eyes") eyes_file = next();
        else if (a == "--bench") bench = true;
        else if (a == "--light") light = true;
        else if (a == "--refiner-cache") refiner_cache = next();
        else if (a == "--decoy-impostor-cost") decoy_options.impostor_cost = std::atof(next().c_str());
        else if (a == "--decoy-probes") decoy_options.probes_per_set = std::atoi(next().c_str());
        else if (a == "--decoy-faces") decoy_options.faces_per_set = std::atoi(next().c_str());
        else if (a == "--refiner-yale") refiner_yale_starts = std::atoi(next().c_str());
        else if (a == "--decoy-worst-weight") decoy_options.worst_cell_weight = std::atof(next().c_str());
        else if (a == "--decoy-yale-weight") decoy_options.yale_cross_light_weight = std::atof(next().c_str());
        else if (a == "--svm-yale-weight") svm_options.yale_cross_light_weight = std::atof(next().c_str());
        else if (a == "--svm-yale-choice") svm_options.yale_operating_weight = std::atof(next().c_str());
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    tez_log_disable();  // refused faces are counted, not logged
    std::string report;
    // The library runs with the trainer's tables, blank until trained.
    use_trained_refiner();
    use_trained_decoys();

    Identities ids;
    if (!load_identities(data + "/identities", eyes_file, ids)) {
        std::fprintf(stderr, "cannot read the identity sets under %s/identities with eyes %s\n", data.c_str(),
                     eyes_file.c_str());
        return 1;
    }
    {
        const std::vector<EyeFace> bioid = load_bioid(data + "/bioid");
        std::vector<EyeFace> faces5 = load_faces_5pt(data + "/faces_5pt", false);
        const std::vector<EyeFace> faces5_test = load_faces_5pt(data + "/faces_5pt", true);
        if (bioid.empty() || faces5.empty() || faces5_test.empty()) {
            std::fprintf(stderr, "cannot read bioid or faces_5pt under %s\n", data.c_str());
            return 1;
        }
        // Every faces_5pt training crop with glasses and every second one without.
        std::vector<EyeFace> faces5_used;
        for (size_t i = 0; i < faces5.size(); ++i)
            if (faces5[i].glasses || i % 2 == 0) faces5_used.push_back(std::move(faces5[i]));
        std::printf("eye refiner data: %zu BioID frames, %zu faces_5pt training crops\n", bioid.size(), faces5_used.size());
        FILE* cache = refiner_cache.empty() ? nullptr : std::fopen(refiner_cache.c_str(), "rb");
        const bool cached = cache && std::fread(&g_refiner, 1, sizeof g_refiner, cache) == sizeof g_refiner;
        if (cache) std::fclose(cache);
        if (!cached) {
            std::vector<RefinerData> refiner_data = {{&bioid, {0.35, 0.5, 0.7, 1.0, 1.4, 2.0, 2.8}, 3, false},
                                                     {&faces5_used, {1.0, 1.6, 2.4}, 2, true}};
            train_eye_refiner(refiner_data, seed, report);
            if (refiner_yale_starts) {
                // Again with Yale B's training crops under all their lights
                // (eyes about 95 pixels apart: 19 to 95 pixels at these
                // sizes), whose eyes the first ferns find under ordinary light.
                use_trained_refiner();
                const std::vector<EyeFace> yale = yale_eye_faces(ids);
                refiner_data.push_back({&yale, {0.2, 0.3, 0.45, 0.7, 1.0}, refiner_yale_starts, false});
                train_eye_refiner(refiner_data, seed, report);
            }
            if (!refiner_cache.empty())
                if (FILE* f = std::fopen(refiner_cache.c_str(), "wb")) {
                    std::fwrite(&g_refiner, 1, sizeof g_refiner, f);
                    std::fclose(f);
                }
        }
        use_trained_refiner();
        if (!write_refiner(out + "/face_recognition_eye_refiner.bin")) return 1;
        report += report_refiner(bioid, faces5_test, seed);
    }

    const FaceFeatures train = describe_persons(ids, false, mix_key(seed, 99));
    int described = 0;
    for (const auto& per_face : train.feature)
        for (const auto& f : per_face) described += !f.empty();
    std::printf("identities: %zu persons, %zu faces; %zu training faces, %d described at %zu sizes\n", ids.persons.size(),
                ids.faces.size(), train.faces.size(), described, kScales.size());

    train_decoys(ids, train, seed, decoy_options, report);
    use_trained_decoys();
    if (!write_decoys(out + "/face_recognition_decoys.bin")) return 1;
    const TrainedSvm svm = train_svm(ids, train, seed, 0.5, svm_options, report);
    // Measured with --bench even when its table cannot take it.
    const bool svm_written = write_svm(out + "/face_recognition_svm.bin", svm);
    if (FILE* r = std::fopen((out + "/face_recognition_training_report.txt").c_str(), "w")) {
        std::fputs(report.c_str(), r);
        std::fclose(r);
    }
    if (bench) {
        const FaceFeatures held = describe_persons(ids, true, 20261226);
        BenchOptions opt;
        opt.diagnose = true;
        opt.svm = &svm.model;
        run_benchmark(ids, held, opt);
    }
    if (bench || light) report_yale_light(ids, 20261226, 6, &svm.model);
    return svm_written ? 0 : 1;
}
