/*
 * Builds a model file in memory, header first and payload after it, and then writes the buffer in
 * a single call, so the size and checksum are settled before the file is opened.
 */
#include "common/model_file.h"

#include <cstdio>
#include <cstring>

#include "foundation/tez_model_file.h"

namespace tez_tools {

std::vector<uint8_t> model_file_bytes(uint16_t layout_id, const uint32_t (&dims)[4], const void* payload,
                                      size_t payload_bytes)
{
    tez_model_header h{};
    std::memcpy(h.magic, kTezModelMagic, 4);
    h.version = kTezModelVersion;
    h.layout_id = layout_id;
    for (int i = 0; i < kTezModelDims; ++i) h.dims[i] = dims[i];
    h.payload_bytes = uint32_t(payload_bytes);
    h.payload_crc32 = tez_crc32(payload, payload_bytes);
    std::vector<uint8_t> out(kTezModelHeaderBytes + payload_bytes);
    tez_model_encode_header(h, out.data());
    if (payload_bytes) std::memcpy(out.data() + kTezModelHeaderBytes, payload, payload_bytes);
    return out;
}

bool write_model_file(const std::string& path, uint16_t layout_id, const uint32_t (&dims)[4], const void* payload,
                      size_t payload_bytes)
{
    // model_file_bytes narrows the size to 32 bits without a check, so larger payloads stop here.
    if (payload_bytes > UINT32_MAX) return false;
    const std::vector<uint8_t> bytes = model_file_bytes(layout_id, dims, payload, payload_bytes);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write; it also reports a
    // failed flush.
    return std::fclose(f) == 0 && written;
}

}  // namespace tez_tools
