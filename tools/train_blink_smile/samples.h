// The training and held-out samples of the two classifiers: eye patches of
// eyes_open_closed, faces with eye points of faces_5pt, and GENKI-4K crops
// with eye points placed from the set's mean framing and roll.
#ifndef TEZ_TOOLS_TRAIN_BLINK_SMILE_SAMPLES_H
#define TEZ_TOOLS_TRAIN_BLINK_SMILE_SAMPLES_H

#include <random>
#include <string>
#include <vector>

#include "boost.h"
#include "tez.h"

namespace bs {

// A tez_image that owns its block.
struct Gray {
    tez_image image{};
    Gray() = default;
    Gray(const Gray&) = delete;
    Gray& operator=(const Gray&) = delete;
    ~Gray() { tez_image_destroy(&image); }
};

// Reads an image as the engines see it: colour files through rgba32 and
// tez_image_sample_gray, gray files as they are.
bool load_gray(const std::string& path, Gray* out);

// --- Blink: eyes_open_closed ---------------------------------------------
struct EyeFile {
    std::string path;
    bool closed;
    bool right;       // the *RightEyes folders
    std::string key;  // the face the patch comes from: both eyes share it
};
std::vector<EyeFile> list_eye_files(const std::string& data);
// About one face in five is held out, chosen by a hash of the face key.
bool eye_held_out(const EyeFile& f);

// Jittered training patches (label +1 closed) of one eye file, each in both
// mirror orientations, cut with the engine's eye-patch code.
void add_blink_patches(const EyeFile& f, std::mt19937& rng, int jitters, PatchSet* out);

// The 24 x 24 file embedded in a 40 x 40 gray image (edges repeated) and the
// two eye points that make the engine cut it about as it stands: the file is
// the left eye, or, for a right-eye file, the right eye.
void blink_eval_input(const Gray& patch, bool right, Gray* image, tez_point* left_eye, tez_point* right_eye);

// The engine's blink score of one eye: five shifted patches, the classifier,
// the per-mille mapping.
int blink_score(const std::vector<lbp_lut_record_t>& records, const tez_image* gray, const tez_point& left_eye,
                const tez_point& right_eye, bool right, int* raw);

// --- Smile: faces_5pt and GENKI-4K ----------------------------------------
struct FaceSample {
    std::string path;
    double lx, ly, rx, ry;  // eye centres; left is the image's left
    bool smile;
};
// faces_5pt `list` (training.txt or testing.txt) joined with attributes.txt.
std::vector<FaceSample> list_faces_5pt(const std::string& data, const std::string& list);
// GENKI-4K split ("train" or "test"); eyes from the mean framing, turned by roll.
std::vector<FaceSample> list_genki(const std::string& data, const std::string& split);

// Jittered training patches (label +1 smile) of one face, each also mirrored,
// cut from the face upsampled twice with the engine's smile-patch code.
void add_smile_patches(const FaceSample& f, std::mt19937& rng, int jitters, double jitter_px, PatchSet* out);

// The engine's smile score of one face at its own resolution, eye points
// rounded as a caller's would be.
int smile_score(const std::vector<lbp_lut_record_t>& records, const tez_image* gray, const tez_point& left_eye,
                const tez_point& right_eye, int* raw);

}  // namespace bs

#endif
