// The skin smoothing GPU program, a KXPG container handed whole to the
// runtime's LoadProgram. skin_smoothing_krd_program.cpp is generated data,
// written by
//   kxpg skin_smoothing_krd_program skin_smoothing/skin_smoothing_krd_program.cpp --size 128212
//        --header skin_smoothing/skin_smoothing_krd_program.h <the program's 10 kernel names>
// with the kernel names in the order the program lists them.
#ifndef TEZ_SKIN_SMOOTHING_KRD_PROGRAM_H
#define TEZ_SKIN_SMOOTHING_KRD_PROGRAM_H

#include <stdint.h>

extern const uint8_t skin_smoothing_krd_program[128212];
extern const uint32_t skin_smoothing_krd_program_size;

#endif
