// Reads the kernel table of a KXPG program container.
#ifndef KXRT_KXPG_READER_H
#define KXRT_KXPG_READER_H

#include <stdint.h>

#include <string>
#include <vector>

namespace kxrt {

// The kernel names of a well-formed container whose every body and native
// binary lies inside it; false for anything else.
bool read_kxpg(const uint8_t* blob, uint32_t size, std::vector<std::string>* names);

}  // namespace kxrt

#endif
