/*
 * Loads several face sets and a set of negative scenes into memory, each cut into a training and a
 * held-out part by a fixed rule on names, list files or positions. The face loaders share one
 * path: they choose entries, give each a slot number, push its face, path and name together, and
 * then load_images decodes the lot in parallel. Face::image is that slot number, so the order of
 * images must not change afterwards unless the faces are renumbered, as append does. add_mirrors
 * and append work on sets that are already loaded.
 */
#include "datasets.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "support/bioid.h"
#include "support/faces_5pt.h"
#include "support/files.h"
#include "support/imageio.h"
#include "parallel.h"

namespace train {
namespace {

using tez_support::ends_with;

// The splits that go by position need this listing to come in the same order on every run.
std::vector<std::string> list_dir(const std::string& dir) { return tez_support::list_dir(dir, tez_support::Entries::all); }

// Loads every path in parallel; drops faces whose image failed.
void load_images(FaceSet& set, const std::vector<std::string>& paths) {
    // Sized before the threads start, so each task writes its own element and the vector never
    // reallocates under them.
    set.images.resize(paths.size());
    // Flags are char because vector<bool> packs several into one byte, and parallel writes to
    // neighbouring flags would then collide.
    std::vector<char> ok(paths.size());
    parallel_for(static_cast<int>(paths.size()), [&](int i) { ok[i] = read_gray(paths[i], set.images[i]); });
    std::vector<Face> kept;
    for (const Face& f : set.faces)
        if (ok[f.image]) kept.push_back(f);
    // Only faces are filtered. A failed image keeps its slot and its name, so the surviving faces'
    // indices stay valid without renumbering.
    set.faces.swap(kept);
}

}  // namespace

std::string data_root() {
    const char* env = std::getenv("TEZ_DATA_DIR");
    // A variable that is set but empty counts as unset and falls back to the path compiled in.
    return env && *env ? env : TEZ_DATA_DIR;
}

bool read_gray(const std::string& path, GrayImage& out) {
    return tezio::read_gray(path, &out.width, &out.height, &out.pixels);
}

FaceSet load_bioid(Split split) {
    FaceSet set;
    const std::string dir = data_root() + "/bioid/";
    std::vector<std::string> paths;
    for (const std::string& name : list_dir(dir)) {
        if (!ends_with(name, ".eye")) continue;
        // Skips the six characters "BioID_"; atoi then stops at the dot. BioID_0999.eye gives 999
        // (training), BioID_1000.eye gives 1000 (held out).
        const int number = std::atoi(name.c_str() + 6);  // BioID_NNNN.eye
        if ((number >= 1000) != (split == Split::held_out)) continue;
        tez_support::BioidEyes eyes;
        if (!tez_support::read_bioid_eyes(dir + name, &eyes)) continue;
        Face f;
        // Taken before the path is pushed, so face, path and name all refer to the same slot.
        f.image = static_cast<int>(paths.size());
        f.box = face_geometry::box_from_eyes(eyes.image_left_x, eyes.image_left_y, eyes.image_right_x, eyes.image_right_y);
        set.faces.push_back(f);
        paths.push_back(dir + name.substr(0, name.size() - 4) + ".jpg");
        set.names.push_back(name.substr(0, name.size() - 4));
    }
    load_images(set, paths);
    return set;
}

FaceSet load_faces5pt(Split split, const std::vector<int>& poses, bool eye_mouth_box) {
    FaceSet set;
    const std::string dir = data_root() + "/faces_5pt/";
    const auto attributes = tez_support::read_faces_5pt_attributes(dir);
    std::ifstream in(dir + (split == Split::training ? "training.txt" : "testing.txt"));
    std::string line;
    std::vector<std::string> paths;
    // Each line holds a path, then five x values, then five y values.
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string path;
        double x[5], y[5];
        if (!(ls >> path)) continue;
        bool ok = true;
        // Once a read fails, `ok` stops further reads and the remaining coordinates stay
        // uninitialised; the `!ok` test below must therefore come before any use of x or y.
        for (double& v : x) ok = ok && static_cast<bool>(ls >> v);
        for (double& v : y) ok = ok && static_cast<bool>(ls >> v);
        // The net_7876 crops named "_<angle>_..." (2,350 of training.txt)
        // carry y coordinates some 25 px above their faces (their windows
        // hold hair and forehead): left out.
        if (path.compare(0, 10, "net_7876/_") == 0) continue;
        auto it = attributes.find(path);
        // A line needs all ten coordinates, an attribute entry and a requested pose. An empty
        // `poses` list thus loads nothing.
        if (!ok || it == attributes.end() ||
            std::find(poses.begin(), poses.end(), it->second.head_pose) == poses.end())
            continue;
        Face f;
        f.image = static_cast<int>(paths.size());
        // Points 0 and 1 are averaged into the eye midpoint, points 3 and 4 into the mouth
        // midpoint; point 2 is not used. Eyes at x 40 and 60 give 50.
        f.box = eye_mouth_box ? face_geometry::box_from_eye_mouth((x[0] + x[1]) / 2, (y[0] + y[1]) / 2,
                                                                  (x[3] + x[4]) / 2, (y[3] + y[4]) / 2)
                              : face_geometry::box_from_eyes(x[0], y[0], x[1], y[1]);
        // Right profiles (pose 5) are stored as their mirrors: left profiles.
        f.mirror = it->second.head_pose == 5;
        set.faces.push_back(f);
        paths.push_back(dir + path);
        set.names.push_back(path);
    }
    load_images(set, paths);
    return set;
}

FaceSet load_umist(Split split, double profile_share) {
    FaceSet set;
    const std::string dir = data_root() + "/profiles/umist/";
    std::vector<std::string> paths;
    for (const std::string& person : list_dir(dir)) {
        // A plain string comparison: "1p" sorts before "1q" and trains.
        const bool held = person >= "1q";
        if (held != (split == Split::held_out)) continue;
        const std::vector<std::string> files = list_dir(dir + person + "/face");
        // Rounds to the nearest count: 7 files at a share of 0.5 give 3.5, so 4 are taken. The
        // second loop condition covers shares above 1.
        const size_t n = static_cast<size_t>(files.size() * profile_share + 0.5);
        for (size_t k = 0; k < n && k < files.size(); ++k) {
            Face f;
            f.image = static_cast<int>(paths.size());
            // The box is still empty here, because it depends on the image size, which is known
            // only after loading.
            set.faces.push_back(f);
            paths.push_back(dir + person + "/face/" + files[k]);
            set.names.push_back(person + "/" + files[k]);
        }
    }
    load_images(set, paths);
    // The crops hold the head; the face box covers eye, nose and mouth with
    // the cheek, right of the crop's centre.
    for (Face& f : set.faces) {
        const GrayImage& im = set.images[f.image];
        // A crop of 100 by 120 gets a side of 60 centred at (56, 66). The side follows the width
        // alone.
        f.box.side = 0.60 * im.width;
        f.box.cx = 0.56 * im.width;
        f.box.cy = 0.55 * im.height;
        f.box.angle = 0;
    }
    return set;
}

std::vector<GrayImage> load_negatives(Split split, std::vector<std::string>* names) {
    const std::string dir = data_root() + "/negatives/";
    std::vector<std::string> paths, kept_names;
    const std::vector<std::string> files = list_dir(dir);
    for (size_t i = 0; i < files.size(); ++i) {
        // Places 0, 5, 10 and so on are held out. Places are counted before decoding, so an
        // unreadable file does not shift the split, but adding or removing a file moves those
        // after it.
        if ((i % 5 == 0) != (split == Split::held_out)) continue;
        paths.push_back(dir + files[i]);
        kept_names.push_back(files[i]);
    }
    std::vector<GrayImage> images(paths.size());
    std::vector<char> ok(paths.size());
    parallel_for(static_cast<int>(paths.size()), [&](int i) { ok[i] = read_gray(paths[i], images[i]); });
    std::vector<GrayImage> out;
    std::vector<std::string> out_names;
    for (size_t i = 0; i < images.size(); ++i)
        if (ok[i] && images[i].width >= 32 && images[i].height >= 32) {
            // Image and name are kept or dropped together, so both lists share an index even when
            // unreadable images or ones under 32 pixels on a side fall out.
            out.push_back(std::move(images[i]));
            out_names.push_back(kept_names[i]);
        }
    if (names) *names = out_names;
    return out;
}

void add_mirrors(FaceSet& set) {
    // Fixed before the loop, which grows the same vector and would otherwise never reach its end.
    const size_t n = set.faces.size();
    for (size_t i = 0; i < n; ++i) {
        Face f = set.faces[i];
        // Toggled, not set: a face already stored as a mirror gets an unmirrored partner. Both use
        // the same image slot, so no pixels are copied. A second call would duplicate every
        // sample.
        f.mirror = !f.mirror;
        set.faces.push_back(f);
    }
}

void append(FaceSet& a, FaceSet&& b) {
    // Must be read before b's images move in. With 10 images in `a`, b's face on image 3 ends up
    // on image 13.
    const int base = static_cast<int>(a.images.size());
    for (auto& im : b.images) a.images.push_back(std::move(im));
    for (auto& n : b.names) a.names.push_back(std::move(n));
    for (Face f : b.faces) {
        f.image += base;
        a.faces.push_back(f);
    }
}

}  // namespace train

namespace train {

std::string identity_eyes_path() { return TEZ_TRAIN_DIR "/identity_eyes.txt"; }

std::vector<IdentityImage> identity_images(Split split) {
    const std::string root = data_root() + "/identities/";
    const char* sets[] = {"orl", "yaleB", "essex/faces94/female", "essex/faces94/male", "essex/faces94/malestaff",
                          "essex/faces95"};
    std::vector<IdentityImage> out;
    for (const char* set : sets) {
        const std::vector<std::string> persons = list_dir(root + set);
        for (size_t k = 0; k < persons.size(); ++k) {
            // Counting restarts in each set: its first person trains, its second is held out. The
            // choice is per person, so all images of one folder land on the same side.
            if ((k % 2 == 1) != (split == Split::held_out)) continue;
            const std::string person = std::string(set) + "/" + persons[k];
            for (const std::string& file : list_dir(root + person))
                if (ends_with(file, ".png") || ends_with(file, ".jpg") || ends_with(file, ".pgm"))
                    out.push_back({person + "/" + file, person});
        }
    }
    return out;
}

FaceSet load_identities(Split split, bool yale_b) {
    std::map<std::string, std::array<double, 4>> eyes;
    {
        // If the file cannot be opened the map stays empty, and every image outside Yale B is then
        // skipped. A path listed twice keeps its last points.
        std::ifstream in(identity_eyes_path());
        std::string path;
        std::array<double, 4> e;
        while (in >> path >> e[0] >> e[1] >> e[2] >> e[3]) eyes[path] = e;
    }
    const std::vector<IdentityImage> all = identity_images(split);
    FaceSet set;
    std::vector<std::string> paths;
    for (const IdentityImage& im : all) {
        const bool is_yale = im.path.compare(0, 6, "yaleB/") == 0;
        if (is_yale != yale_b) continue;
        // The Yale B crops are aligned: the dark pupils of their mean
        // frontal-light image lie here, in every crop.
        std::array<double, 4> e = {34.5, 44.5, 134.5, 44.0};
        if (!yale_b) {
            auto it = eyes.find(im.path);
            // Images without eye points are passed over before a slot is given out, so slots stay
            // dense.
            if (it == eyes.end()) continue;
            e = it->second;
        }
        Face f;
        f.image = static_cast<int>(paths.size());
        f.box = face_geometry::box_from_eyes(e[0], e[1], e[2], e[3]);
        set.faces.push_back(f);
        paths.push_back(data_root() + "/identities/" + im.path);
        set.names.push_back(im.path);
    }
    load_images(set, paths);
    return set;
}

}  // namespace train
