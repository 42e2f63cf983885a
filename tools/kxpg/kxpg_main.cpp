// kxpg: writes a KXPG program container for the CPU runtime as C++ source.
//   kxpg <symbol> <out.cpp> <kernel name>...
#include <cstdio>
#include <exception>

#include "tools/kxpg/kxpg_writer.h"

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <symbol> <out.cpp> <kernel name>...\n", argv[0]);
        return 2;
    }
    try {
        std::vector<std::string> kernels(argv + 3, argv + argc);
        std::string source = kxpg::container_source(kxpg::build_container(kernels), argv[1]);
        FILE* f = std::fopen(argv[2], "wb");
        if (!f || std::fwrite(source.data(), 1, source.size(), f) != source.size() || std::fclose(f) != 0) {
            std::perror(argv[2]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kxpg: %s\n", e.what());
        return 1;
    }
    return 0;
}
