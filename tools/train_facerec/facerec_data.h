// Data shared by the face recognition trainer and its held-out benchmark:
// gray images, the identity sets with their person split and reference eye
// points, rescaled copies, the eye error of a caller's detector, and
// deterministic random numbers and threads.
#ifndef TEZ_TOOLS_TRAIN_FACEREC_FACEREC_DATA_H
#define TEZ_TOOLS_TRAIN_FACEREC_FACEREC_DATA_H

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tez.h"

namespace facerec {

// Threads used by parallel_for (1..8). Work is split by index and every
// result is stored at its index, so nothing depends on the count.
extern int g_threads;
void parallel_for(int n, const std::function<void(int)>& body);

struct Gray {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
};

bool load_gray(const std::string& path, Gray& g);
std::vector<std::string> list_dir(const std::string& dir, bool dirs);

// The image resampled by `scale` (both sides rounded to the nearest pixel):
// a tent filter as wide as the larger of one source and one output pixel, so
// that shrinking averages like a camera further away and enlarging
// interpolates linearly.
Gray rescale(const Gray& g, double scale);

// Deterministic random numbers that depend only on their key (no state, no
// order): uniform in [0, 1) and standard normal.
uint64_t mix_key(uint64_t a, uint64_t b);
double key_uniform(uint64_t key);
double key_normal(uint64_t key);

// Eye points: left x, left y, right x, right y in pixels; "left" is the
// image's left.
using Eyes = std::array<float, 4>;

inline float eye_distance(const Eyes& e)
{
    const float dx = e[2] - e[0], dy = e[3] - e[1];
    return std::sqrt(dx * dx + dy * dy);
}

// The eye points a caller's detector gives for a face whose reference eyes
// are `ref`: a shift common to both eyes of sigma 0.02 eye distances and,
// per eye and axis, sigma 0.025 eye distances + 0.5 pixel, rounded to whole
// pixels and kept inside the image. `key` seeds the draw.
void detector_eyes(const Eyes& ref, int w, int h, uint64_t key, tez_point* left, tez_point* right);

// Identity sets: orl, yaleB, essex faces94 (female, male, malestaff) and
// essex faces95, one folder per person. Within each folder of persons they
// are sorted by name; even places train, odd places are held out.
enum Dataset { kOrl = 0, kYaleB = 1, kEssex94 = 2, kEssex95 = 3, kNumDatasets = 4 };
extern const char* const kDatasetNames[kNumDatasets];

struct Face {
    int person = -1;
    int dataset = 0;
    std::string path;  // relative to the identities folder
    Gray image;
    Eyes eyes{};       // reference eye points at the image's own size
    // Whether a caller would register this face: Yale B faces lit from within
    // 20 degrees of the camera (azimuth and elevation); every other face.
    bool enrollable = true;
};

struct Person {
    int dataset = 0;
    std::string name;  // folder, relative to the identities folder
    bool held_out = false;
    std::vector<int> faces;
};

struct Identities {
    std::vector<Person> persons;
    std::vector<Face> faces;
};

// Reads every identity image as gray with its reference eyes from
// `eyes_file` (lines "relative/path lx ly rx ry"); false when a folder is
// missing, or an image is unreadable or has no eye line. An empty
// `eyes_file` reads the images alone.
bool load_identities(const std::string& identities_dir, const std::string& eyes_file, Identities& out);

// Surroundings for the tight Yale B crops (the face fills the crop, so the
// warp repeats the crop's edge over half of the normalized frame): each
// crop is set into a larger canvas, feathered into a fill of its own mean
// gray, or into a part of a scene without faces from `negatives_dir` drawn
// by `seed`; its reference eyes move with it.
enum class CropFill { kNone, kMean, kScene };
bool embed_tight_crops(Identities& ids, CropFill fill, const std::string& negatives_dir, uint64_t seed);

// Faces with annotated eyes, for the eye refiner.
struct EyeFace {
    Gray image;
    Eyes eyes{};
    bool held_out = false;
    bool glasses = false;
};

// BioID frames with their pupils (the .eye files name the person's left eye
// first; here the image's left comes first); every fifth frame is held out.
std::vector<EyeFace> load_bioid(const std::string& dir);

// faces_5pt crops with their eye points and glasses attribute: the crops of
// training.txt, or of testing.txt (held out).
std::vector<EyeFace> load_faces_5pt(const std::string& dir, bool testing);

// Where tez-eval-facerec and the trainer find the reference eyes by default.
std::string default_eyes_file();

}  // namespace facerec

#endif
