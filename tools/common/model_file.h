// The one writer of model files (the container of foundation/tez_model_file.h),
// which every trainer uses for the tables it writes under models/.
#ifndef TEZ_TOOLS_COMMON_MODEL_FILE_H
#define TEZ_TOOLS_COMMON_MODEL_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tez_tools {

// The bytes of a model file: header (magic, version, `layout_id`, `dims`,
// payload size, CRC-32) and the payload.
std::vector<uint8_t> model_file_bytes(uint16_t layout_id, const uint32_t (&dims)[4], const void* payload,
                                      size_t payload_bytes);

// Writes model_file_bytes to `path` (replacing it); false if it cannot.
bool write_model_file(const std::string& path, uint16_t layout_id, const uint32_t (&dims)[4], const void* payload,
                      size_t payload_bytes);

}  // namespace tez_tools

#endif
