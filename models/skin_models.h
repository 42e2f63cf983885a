// Layout of the built-in skin colour table. The trained values are the model
// file skin_color_table.bin (model_tables.h), written by tools/train_skin and
// never edited by hand.
#ifndef TEZ_MODELS_SKIN_MODELS_H
#define TEZ_MODELS_SKIN_MODELS_H

#include <cstdint>

#include "models/model_tables.h"

namespace skin_layout {
// 32 levels per axis: an 8-bit luma or chroma value indexes its level by >> 3.
constexpr int32_t kLevels = 32;
constexpr int32_t kEntries = kLevels * kLevels * kLevels;  // 32,768
// Entries are skin likelihoods in Q7 (128 = skin), multiples of kStep.
constexpr int32_t kMaxValue = 128;
constexpr int32_t kStep = 16;

// Byte index of the entry of a colour given as 5-bit table coordinates.
constexpr int32_t index(int32_t y5, int32_t u5, int32_t v5) { return y5 * 1024 + u5 * 32 + v5; }
}  // namespace skin_layout

// The kEntries entries, read in place once tez_model_check has passed for
// the table: entry [Y>>3][U>>3][V>>3] for a studio-range BT.601 YCbCr colour
// (U = Cb, V = Cr).
inline const uint8_t* skin_color_table() { return tez_model_embedded_payload(tez_model_skin_color_table_file); }

#endif
