// tez-demo info: the library banner and version.
#include <cstdio>

#include "demo.h"

namespace {

int run_info(const demo::Args&)
{
    std::printf("tez camera-vision library %d.%d.%d\n", 1, 0, 1);
    std::printf("status names: %s .. %s\n", tez_err_to_string(tez_success),
                tez_err_to_string(tez_err_database_full));
    return 0;
}

}  // namespace

TEZ_DEMO_COMMAND("info", "", run_info);
