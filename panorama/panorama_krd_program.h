// The panorama GPU program, a KXPG container handed whole to the runtime's
// LoadProgram. panorama_krd_program.cpp is generated data, written by
//   kxpg panorama_krd_program panorama/panorama_krd_program.cpp --size 177243
//        --header panorama/panorama_krd_program.h <the program's 16 kernel names>
// with the kernel names in the order the program lists them.
#ifndef TEZ_PANORAMA_KRD_PROGRAM_H
#define TEZ_PANORAMA_KRD_PROGRAM_H

#include <stdint.h>

extern const uint8_t panorama_krd_program[177243];
extern const uint32_t panorama_krd_program_size;

#endif
