// Face recognition on real faces: BioID frames (384 x 286) with their
// annotated pupils. Feature extraction of one face (normalization and
// descriptors), comparison of one feature against a full database of 300
// faces of 30 persons, the support-vector check, and a whole still-image run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "face_recognition/tez_face_recognition_internal.h"
#include "support/imageio.h"

namespace {

// Times the stages of face recognition one by one and then as a whole. load_frame supplies gray
// pixels and eye points, and Gallery turns such frames into 301 features: feature 0 is the query,
// features 1 to 300 are what gets registered. The benchmarks that compare against a database skip
// with an error unless the gallery is complete, while the single-face ones need just frame 0.
// Loading, creation and registration are done before the timed loops.
const std::string kData = TEZ_DATA_DIR;

struct Frame {
    tezio::Image gray;
    tez_point left{}, right{};
};

// Index 7 reads BioID_0007.eye and BioID_0007.jpg. Returns false if either cannot be read, and the
// eye points in f are set only on success.
bool load_frame(int index, Frame& f)
{
    char base[512];
    std::snprintf(base, sizeof base, "%s/bioid/BioID_%04d", kData.c_str(), index);
    FILE* eye = std::fopen((std::string(base) + ".eye").c_str(), "r");
    if (!eye) return false;
    char line[128];
    int lx, ly, rx, ry;
    // The header line has to be consumed first, since fscanf would stop at its text and find no
    // numbers.
    const bool ok = std::fgets(line, sizeof line, eye) && std::fscanf(eye, "%d %d %d %d", &lx, &ly, &rx, &ry) == 4;
    std::fclose(eye);
    if (!ok || !tezio::read_image(std::string(base) + ".jpg", f.gray, 1)) return false;
    f.left = {rx, ry};  // the file's left eye is on the image's right
    f.right = {lx, ly};
    return true;
}

tez_config bench_config()
{
    tez_config c{};
    tez_face_recognition_get_default_config(&c);
    return c;
}

// 300 faces of BioID frames, 10 per person id; the frames' persons are not
// labelled, which does not change the cost of a comparison.
struct Gallery {
    // frames[i] and features[i] belong to the same face, because both are appended in the same
    // pass.
    std::vector<Frame> frames;
    std::vector<std::vector<uint8_t>> features;
    bool ok = false;
    Gallery()
    {
        tez_log_disable();  // a few frames' refined eyes leave the image
        const tez_config config = bench_config();
        face_normalizer_t* nz = face_normalizer_create(&config);
        face_feature_analyzer_internal_t* an = face_feature_analyzer_create(&config, 1);
        // 301 is one query plus 300 database entries. Skipped frames do not count, so i can run
        // ahead of features.size(); the limit of 1500 ends the search when too few frames are
        // usable, and ok then stays false.
        for (int i = 0; int(features.size()) < 301 && i < 1500; ++i) {
            Frame f;
            if (!load_frame(i, f)) continue;
            // The order matters: the extractor reads the normalizer's result, so it must not run
            // after a failed normalization.
            if (face_normalizer_run(nz, f.gray.pixels.data(), f.gray.width, f.gray.height, &f.left, &f.right) != tez_success ||
                face_feature_analyzer_extract_feature(an, face_normalizer_get_result(nz)) != FEATURE_SIZE)
                continue;
            // Copied out because the analyzer is used again for the next frame and destroyed after
            // the loop.
            features.emplace_back(an->extracted_feature.feature, an->extracted_feature.feature + FEATURE_SIZE);
            frames.push_back(std::move(f));
        }
        face_normalizer_destroy(nz);
        face_feature_analyzer_destroy(an);
        ok = features.size() == 301;
    }
};

const Gallery& gallery()
{
    // Built on the first call and shared by the later benchmarks. Callers test ok before their
    // timed loop, so the cost of building never enters a measurement.
    static Gallery g;
    return g;
}

void BM_ExtractFeature(benchmark::State& state)
{
    Frame f;
    if (!load_frame(0, f)) {
        state.SkipWithError("no BioID data");
        return;
    }
    const tez_config config = bench_config();
    face_normalizer_t* nz = face_normalizer_create(&config);
    // Room for one face is enough here, as nothing is compared.
    face_feature_analyzer_internal_t* an = face_feature_analyzer_create(&config, 1);
    for (auto _ : state) {
        face_normalizer_run(nz, f.gray.pixels.data(), f.gray.width, f.gray.height, &f.left, &f.right);
        benchmark::DoNotOptimize(face_feature_analyzer_extract_feature(an, face_normalizer_get_result(nz)));
    }
    face_normalizer_destroy(nz);
    face_feature_analyzer_destroy(an);
}
BENCHMARK(BM_ExtractFeature)->Unit(benchmark::kMicrosecond);

// The two halves of an extraction: normalization, and the descriptors of a
// normalized face.
void BM_NormalizeFace(benchmark::State& state)
{
    Frame f;
    if (!load_frame(0, f)) {
        state.SkipWithError("no BioID data");
        return;
    }
    const tez_config config = bench_config();
    face_normalizer_t* nz = face_normalizer_create(&config);
    // The same frame and eye points go in on each pass, so the passes do equal work.
    for (auto _ : state)
        benchmark::DoNotOptimize(face_normalizer_run(nz, f.gray.pixels.data(), f.gray.width, f.gray.height, &f.left, &f.right));
    face_normalizer_destroy(nz);
}
BENCHMARK(BM_NormalizeFace)->Unit(benchmark::kMicrosecond);

void BM_Descriptors(benchmark::State& state)
{
    Frame f;
    if (!load_frame(0, f)) {
        state.SkipWithError("no BioID data");
        return;
    }
    const tez_config config = bench_config();
    face_normalizer_t* nz = face_normalizer_create(&config);
    // Normalized once, outside the loop, so that only the descriptors are timed. The loop reads
    // the face from nz, which therefore has to live until the loop ends.
    face_normalizer_run(nz, f.gray.pixels.data(), f.gray.width, f.gray.height, &f.left, &f.right);
    std::vector<uint8_t> feature(FEATURE_SIZE);
    for (auto _ : state) benchmark::DoNotOptimize(get_descriptors(nz->result.normalized_face, feature.data()));
    face_normalizer_destroy(nz);
}
BENCHMARK(BM_Descriptors)->Unit(benchmark::kMicrosecond);

// A database of state.range(0) faces, 10 per person.
face_feature_database_t* fill_database(int faces)
{
    const tez_config config = bench_config();
    // The capacity is 300 whatever the fill, so runs with 10 and 300 faces differ only in the
    // number of entries. Callers pass at most 300, and must destroy the returned database.
    face_feature_database_t* db = face_feature_database_create(&config, 300, FEATURE_SIZE);
    for (int k = 0; k < faces; ++k) {
        // Face ids start at 1 and persons change every ten faces: k = 9 gives face 10 of person 1,
        // k = 10 gives face 11 of person 2, and k = 299 gives face 300 of person 30.
        const face_feature_metadata_t m{k + 1, k / 10 + 1, uint32_t(k)};
        // k + 1 leaves out feature 0, the query. With 300 faces the last index is 300, the end of
        // the gallery, so gallery().ok must hold before this is called.
        face_feature_database_add(db, &m, gallery().features[k + 1].data(), FEATURE_SIZE);
    }
    return db;
}

void BM_CompareAgainstDatabase(benchmark::State& state)
{
    if (!gallery().ok) {
        state.SkipWithError("no BioID data");
        return;
    }
    const tez_config config = bench_config();
    face_feature_database_t* db = fill_database(int(state.range(0)));
    face_feature_analyzer_internal_t* an = face_feature_analyzer_create(&config, 300);
    // A writable copy, since the gallery is const. q stores just the pointer, so query has to
    // outlive the loop.
    std::vector<uint8_t> query = gallery().features[0];
    face_feature_data_t q{};
    q.feature = query.data();
    int32_t out[2], person;
    for (auto _ : state) benchmark::DoNotOptimize(face_feature_analyzer_compare(an, db, &q, out, &person, tez_false));
    face_feature_analyzer_destroy(an);
    face_feature_database_destroy(db);
}
BENCHMARK(BM_CompareAgainstDatabase)->Arg(10)->Arg(300)->Unit(benchmark::kMillisecond);

void BM_SupportVectorCheck(benchmark::State& state)
{
    if (!gallery().ok) {
        state.SkipWithError("no BioID data");
        return;
    }
    const tez_config config = bench_config();
    // With ten entries k / 10 + 1 is 1 throughout, so the database holds a single person.
    face_feature_database_t* db = fill_database(10);
    face_feature_analyzer_internal_t* an = face_feature_analyzer_create(&config, 300);
    std::vector<uint8_t> query = gallery().features[0];
    face_feature_data_t q{};
    q.feature = query.data();
    for (auto _ : state) benchmark::DoNotOptimize(face_feature_analyzer_verify_face_svm(an, db, &q, 1, 300, tez_false));
    face_feature_analyzer_destroy(an);
    face_feature_database_destroy(db);
}
BENCHMARK(BM_SupportVectorCheck)->Unit(benchmark::kMillisecond);

// One face of a 384 x 286 frame through the interface, 300 faces registered.
void BM_RunInImageFullDatabase(benchmark::State& state)
{
    if (!gallery().ok) {
        state.SkipWithError("no BioID data");
        return;
    }
    tez_face_recognition* fr = nullptr;
    tez_face_recognition_create(nullptr, &fr);
    tez_face_recognition_result* res = nullptr;
    // Sized for one face, matching the count of 1 passed to each run below.
    tez_face_recognition_create_result_buffer(fr, 1, &res);
    for (int k = 0; k < 300; ++k) {
        // Same ids and same shift by one as in fill_database. The cast is needed because the
        // struct takes a non-const pointer.
        tez_face_recognition_facedata fd{k + 1, k / 10 + 1, uint32_t(k), {0, 0},
                                         const_cast<uint8_t*>(gallery().features[k + 1].data())};
        tez_face_recognition_register_facedata(fr, &fd);
    }
    // The frame behind feature 0, which was not registered above, so the run looks up a face whose
    // own feature is not in the database.
    const Frame& f = gallery().frames[0];
    tez_image img{const_cast<uint8_t*>(f.gray.pixels.data()), uint32_t(f.gray.pixels.size()), f.gray.width,
                  f.gray.height, tez_image_format_gray, f.gray.width, 0};
    for (auto _ : state)
        benchmark::DoNotOptimize(tez_face_recognition_run_in_image(fr, &img, 1, &f.left, &f.right, res));
    // Shows whether all 300 registrations took effect, as their return values are not checked.
    state.counters["faces_in_database"] = tez_face_recognition_get_num_faces_in_database(fr);
    tez_face_recognition_destroy_result_buffer(res);
    tez_face_recognition_destroy(fr);
}
BENCHMARK(BM_RunInImageFullDatabase)->Unit(benchmark::kMillisecond);

}  // namespace
