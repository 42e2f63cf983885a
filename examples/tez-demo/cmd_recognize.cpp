// tez-demo recognize: registers every face of a gallery (one folder per
// person, person ids 1, 2, ... in folder order) and names the person of a
// probe image, printed as JSON. Eye points come from an "eyes.txt" beside the
// images ("FILE LX LY RX RY" per line, left = the image's left eye) when it
// lists the file; otherwise face and eye detection find them.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "demo.h"

namespace {

namespace fs = std::filesystem;

struct EyeFinder {
    tez_face_detection* faces = nullptr;
    tez_eye_detection* eyes = nullptr;
    std::map<std::string, std::pair<tez_point, tez_point>> listed;  // by path

    ~EyeFinder()
    {
        tez_eye_detection_destroy(eyes);
        tez_face_detection_destroy(faces);
    }
    void read_list(const fs::path& dir)
    {
        FILE* f = std::fopen((dir / "eyes.txt").string().c_str(), "r");
        if (!f) return;
        char name[1024];
        tez_point l, r;
        while (std::fscanf(f, "%1023s %d %d %d %d", name, &l.x, &l.y, &r.x, &r.y) == 5)
            listed[(dir / name).string()] = {l, r};
        std::fclose(f);
    }
    // The largest detected face's eyes; `why` says what is missing.
    bool find(const std::string& path, const tez_image& gray, tez_point* l, tez_point* r, const char** why)
    {
        auto it = listed.find(path);
        if (it != listed.end()) {
            *l = it->second.first;
            *r = it->second.second;
            return true;
        }
        *why = "face and eye detection could not be created";
        if (!faces && (tez_face_detection_create(nullptr, &faces) != tez_success ||
                       tez_eye_detection_create(nullptr, &eyes) != tez_success))
            return false;
        tez_face_detection_result found[32];
        const int32_t n = tez_face_detection_run_in_image(faces, &gray, found, 32);
        *why = "no face found (list its eyes in eyes.txt)";
        if (n <= 0) return false;
        const tez_face_detection_result* best = std::max_element(found, found + n, [](const auto& a, const auto& b) {
            return a.rect.right - a.rect.left < b.rect.right - b.rect.left;
        });
        tez_eye_detection_result er{};
        *why = "no plausible eye pair in the face found (list its eyes in eyes.txt)";
        if (tez_eye_detection_run(eyes, &gray, &best->rect, best->rip_angle, &er) != tez_success || er.confidence < 0)
            return false;
        *l = er.left_eye;
        *r = er.right_eye;
        return true;
    }
};

std::vector<fs::path> sorted_folders(const fs::path& dir)
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_directory(ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Recognizes the one face of `path` into res; false, with the file named on
// standard error and why, when it gives none.
bool recognize(tez_face_recognition* fr, EyeFinder& finder, const std::string& path, tez_face_recognition_result* res)
{
    tez_image gray{};
    if (!demo::load_gray(path, &gray)) return false;
    tez_point l, r;
    const char* why = "";
    bool ok = finder.find(path, gray, &l, &r, &why);
    if (ok) {
        const tez_err err = tez_face_recognition_run_in_image(fr, &gray, 1, &l, &r, res);
        if (err != tez_success) {
            std::fprintf(stderr, "skipped %s: face recognition failed (%s)\n", path.c_str(), tez_err_to_string(err));
            ok = false;
        }
    } else {
        std::fprintf(stderr, "skipped %s: %s\n", path.c_str(), why);
    }
    tez_image_destroy(&gray);
    return ok;
}

int run_recognize(const demo::Args& args)
{
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: tez-demo recognize GALLERY_DIR PROBE_IMAGE\n");
        return 2;
    }
    std::error_code ec;
    if (!fs::is_directory(args[0], ec)) {
        std::fprintf(stderr, "cannot read %s: %s\n", args[0].c_str(),
                     fs::exists(args[0], ec) ? "not a folder" : "no such folder");
        return 1;
    }
    if (!fs::is_regular_file(args[1], ec)) {
        std::fprintf(stderr, "cannot read %s: %s\n", args[1].c_str(),
                     fs::exists(args[1], ec) ? "not a file" : "no such file");
        return 1;
    }
    // A gallery face that gives no feature is named on standard error with
    // the reason; the library's own lines about it would only repeat that.
    tez_log_disable();
    tez_face_recognition* fr = nullptr;
    tez_face_recognition_result* res = nullptr;
    if (tez_face_recognition_create(nullptr, &fr) != tez_success ||
        tez_face_recognition_create_result_buffer(fr, 1, &res) != tez_success) {
        std::fprintf(stderr, "cannot create face recognition\n");
        tez_face_recognition_destroy(fr);
        return 1;
    }
    EyeFinder finder;
    const std::vector<fs::path> persons = sorted_folders(args[0]);
    int registered = 0, skipped = 0;
    std::printf("{\"persons\": [");
    for (size_t p = 0; p < persons.size(); ++p) {
        finder.read_list(persons[p]);
        std::printf("%s%s", p ? ", " : "", demo::json_string(persons[p].filename().string()).c_str());
        for (const fs::path file : demo::image_files(persons[p].string())) {
            if (!recognize(fr, finder, file.string(), res)) {
                ++skipped;
                continue;
            }
            res->facedata.person_id = int32_t(p + 1);
            const tez_err err = tez_face_recognition_register_facedata(fr, &res->facedata);
            if (err == tez_success) {
                ++registered;
            } else {
                std::fprintf(stderr, "skipped %s: not registered (%s)\n", file.string().c_str(), tez_err_to_string(err));
                ++skipped;
            }
        }
    }
    finder.read_list(fs::path(args[1]).parent_path());
    const bool found = recognize(fr, finder, args[1], res);
    const int32_t person = found ? res->facedata.person_id : -10000;
    const std::string name = person >= 1 && size_t(person) <= persons.size()
                                 ? persons[size_t(person) - 1].filename().string()
                                 : std::string();
    std::printf("], \"registered_faces\": %d, \"skipped_faces\": %d, \"probe_face_found\": %s, \"person_id\": %d, "
                "\"person\": %s, \"similarity\": %d}\n",
                registered, skipped, found ? "true" : "false", person, demo::json_string(name).c_str(), found ? res->similarity : 0);
    tez_face_recognition_destroy_result_buffer(res);
    tez_face_recognition_destroy(fr);
    return found ? 0 : 1;
}

}  // namespace

TEZ_DEMO_COMMAND("recognize", "GALLERY_DIR PROBE_IMAGE", run_recognize);
