// tez-demo mlbp: the face detector's MLBP feature map of an image, as a gray PNG.
#include <cstdio>

#include "demo.h"

namespace {

// Converts a gray image to its MLBP feature map and writes the map as a one-channel PNG. The exit
// status is 0 only once that file is written.
int run_mlbp(const demo::Args& args)
{
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: tez-demo mlbp IN OUT\n");
        return 2;
    }
    tez_image gray{};
    if (!demo::load_gray(args[0], &gray)) return 1;
    tez_config config{};
    image2feature_converter_t* converter = image2mlbp_converter_create(&config);
    int status = 1;
    // A null converter is turned into an out-of-memory error, so one branch below reports both
    // kinds of failure.
    tez_err err = converter ? image2mlbp_converter_run(converter, gray.data, gray.width, gray.height, gray.stride)
                            : tez_err_nomem;
    if (err != tez_success) {
        std::fprintf(stderr, "mlbp failed: %s\n", tez_err_to_string(err));
    } else {
        // The map is obtained through the converter and not released here, so it is written out
        // before the converter is destroyed.
        const image2feature_result_t* map = image2mlbp_converter_get_result(converter);
        if (tezio::write_png(args[1], map->data, map->width, map->height, 1, map->width)) {
            std::printf("%s: %dx%d MLBP map\n", args[1].c_str(), map->width, map->height);
            status = 0;
        } else {
            std::fprintf(stderr, "cannot write %s\n", args[1].c_str());
        }
    }
    image2mlbp_converter_destroy(converter);
    tez_image_destroy(&gray);
    return status;
}

}  // namespace

TEZ_DEMO_COMMAND("mlbp", "IN OUT", run_mlbp);
