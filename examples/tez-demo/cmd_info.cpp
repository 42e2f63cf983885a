// tez-demo info: the library's version and each engine's, as the engines'
// default configs carry them, with whether the engine has a GPU path.
#include <cstdio>

#include "demo.h"

namespace {

// Lists the engines by walking a table of names and default-config functions, so no engine has to
// be created. The version in the heading is the one in the face detection config. An engine
// appears in the listing only if it has a row in the table, and the rows print in table order.
struct Engine {
    const char* name;
    tez_err (*get_default_config)(tez_config*);
};

const Engine kEngines[] = {
    {"face_detection", tez_face_detection_get_default_config},
    {"eye_detection", tez_eye_detection_get_default_config},
    {"mouth_detection", tez_mouth_detection_get_default_config},
    {"blink_detection", tez_blink_detection_get_default_config},
    {"smile_detection", tez_smile_detection_get_default_config},
    {"face_recognition", tez_face_recognition_get_default_config},
    {"panorama", tez_panorama_get_default_config},
    {"image_montage", tez_image_montage_get_default_config},
    {"skin_smoothing", tez_skin_smoothing_get_default_config},
    {"object_tracking", tez_object_tracking_get_default_config},
};

int run_info(const demo::Args&)
{
    tez_config config{};
    if (tez_face_detection_get_default_config(&config) != tez_success) return 1;
    std::printf("tez camera-vision library %d.%d.%d\n", config.version.major, config.version.minor,
                config.version.patch);
    std::printf("status names: %s .. %s\n", tez_err_to_string(tez_success),
                tez_err_to_string(tez_err_database_full));
    for (const Engine& engine : kEngines) {
        // A failing engine ends the listing with status 1, after the rows before it have been
        // printed.
        if (engine.get_default_config(&config) != tez_success) return 1;
        // The name column fits the longest name, face_recognition with 16 characters. Five spaces
        // stand in for the gpu mark to keep the columns aligned, and a null description becomes an
        // empty string because %s needs a valid pointer.
        std::printf("  %-17s %d.%d.%d%s  %s\n", engine.name, config.version.major, config.version.minor,
                    config.version.patch, config.gpu_supported ? "  gpu" : "     ",
                    config.version.description ? config.version.description : "");
    }
    return 0;
}

}  // namespace

TEZ_DEMO_COMMAND("info", "", run_info);
