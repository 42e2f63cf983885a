// kxpg: writes a KXPG program container for the CPU runtime as C++ source.
//   kxpg <symbol> <out.cpp> [--size N] [--header path] <kernel name>...
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "support/kxpg_writer.h"

// Returns 2 for too few arguments and 1 for any later failure. The output is opened only after the
// source text is complete, so an exception before that leaves an existing file as it was.
int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <symbol> <out.cpp> [--size N] <kernel name>...\n", argv[0]);
        return 2;
    }
    try {
        int first = 3;
        size_t size = 0;
        std::string header;
        // Options come in pairs: with "--size 64 name", first moves from 3 to 5 and the kernel
        // names start there.
        while (first + 1 < argc && argv[first][0] == '-') {
            const std::string option = argv[first];
            if (option == "--size")
                size = std::stoul(argv[first + 1]);
            else if (option == "--header")
                header = argv[first + 1];
            else
                throw std::invalid_argument("unknown option " + option);
            first += 2;
        }
        std::vector<std::string> kernels(argv + first, argv + argc);
        std::string source = kxpg::container_source(kxpg::build_container(kernels, size), argv[1], header);
        FILE* f = std::fopen(argv[2], "wb");
        // fclose is checked too, since buffered data may fail to reach the disk only then.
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
