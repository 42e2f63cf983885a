// Smile accuracy on data that no training saw: faces_5pt testing.txt with
// its eye points, and GENKI-4K test/ with eyes placed from the crops' mean
// framing turned by the labelled roll.
#include <gtest/gtest.h>

#include "blink_smile_real_data.h"

namespace {

using namespace blink_smile_data;

// Counts per true class: index 0 holds neutral faces, 1 holds smiles. accuracy() weighs each face
// alike, so the larger class dominates it, while rate() looks at one class alone. A class without
// faces gives 0/0, a NaN that fails EXPECT_GE.
struct Tally {
    int n[2] = {}, hits[2] = {};
    void add(bool truth, int smile)
    {
        ++n[truth];
        // A smile of -1, the value run() starts from, matches neither class and so counts as a
        // miss.
        hits[truth] += smile == int(truth);
    }
    double accuracy() const { return double(hits[0] + hits[1]) / (n[0] + n[1]); }
    double rate(int k) const { return double(hits[k]) / n[k]; }
};

struct Smile {
    tez_smile_detection* h = nullptr;
    Smile() { EXPECT_EQ(tez_smile_detection_create(nullptr, &h), tez_success); }
    ~Smile() { tez_smile_detection_destroy(h); }
    int run(const Face& f)
    {
        tez_image img{};
        EXPECT_TRUE(load(f.path, &img));
        tez_smile_detection_result r{-1, -1};
        EXPECT_EQ(tez_smile_detection_run_in_image(h, &img, &f.left, &f.right, &r), tez_success);
        tez_image_destroy(&img);
        return r.smile;
    }
};

TEST(SmileRealImages, FaceCropsWithEyePoints)
{
    TEZ_NEED_DATA("faces_5pt");
    Smile s;
    Tally t;
    for (const Face& f : faces_5pt("testing.txt")) t.add(f.smile, s.run(f));
    ASSERT_GT(t.n[0] + t.n[1], 2900);
    // Measured: 80.0% overall, 77.4% of smiles, 83.2% of neutral faces.
    EXPECT_GE(t.accuracy(), 0.77);
    EXPECT_GE(t.rate(1), 0.74);
    EXPECT_GE(t.rate(0), 0.80);
}

TEST(SmileRealImages, GenkiTestSplit)
{
    TEZ_NEED_DATA("smile/test");
    const std::string root = tez_test::data_dir() + "/smile/";
    std::vector<double> roll;
    std::ifstream labels(root + "labels.txt");
    // Each line adds one entry, even when fields are missing (they stay 0), so that roll[i]
    // belongs to line i + 1.
    for (std::string line; std::getline(labels, line);) {
        std::istringstream ss(line);
        double v[4] = {};
        ss >> v[0] >> v[1] >> v[2] >> v[3];
        roll.push_back(v[3]);
    }
    Smile s;
    Tally t;
    for (int label = 0; label <= 1; ++label) {
        const std::string dir = root + "test/" + std::to_string(label);
        for (const std::string& name : files_in(dir)) {
            // The number starts after the first four characters of the name and counts from 1; 0
            // or a number past the labels means no turn.
            size_t index = size_t(std::atoi(name.c_str() + 4));
            double r = index >= 1 && index <= roll.size() ? roll[index - 1] : 0.0;
            // Turns a point about (31.5, 31.5) by r radians and rounds: with r = 0.1 the eyes (19,
            // 24) and (43, 24) move to (20, 23) and (44, 25).
            auto turn = [r](double x, double y) {
                const double c = 31.5;
                return tez_point{int(std::lround(c + std::cos(r) * (x - c) - std::sin(r) * (y - c))),
                                 int(std::lround(c + std::sin(r) * (x - c) + std::cos(r) * (y - c)))};
            };
            t.add(label == 1, s.run({dir + "/" + name, turn(19, 24), turn(43, 24), label == 1}));
        }
    }
    ASSERT_EQ(t.n[0] + t.n[1], 1200);
    // Measured: 89.1% overall, 90.7% of smiles, 87.5% of neutral faces.
    EXPECT_GE(t.accuracy(), 0.87);
    EXPECT_GE(t.rate(1), 0.88);
    EXPECT_GE(t.rate(0), 0.85);
}

}  // namespace
