// The container of every trained table under models/, and its reader.
//
// A model file is a 32-byte header and the table (the payload), all
// little-endian:
//   offset  0  4 bytes  magic "TEZM"
//   offset  4  u16      format version, kTezModelVersion
//   offset  6  u16      layout id: which table layout the payload has
//   offset  8  u32 x 4  dimensions, their meaning given by the layout (unused: 0)
//   offset 24  u32      payload size in bytes
//   offset 28  u32      CRC-32 of the payload (IEEE: reflected, polynomial
//                       0xEDB88320, initial and final value 0xFFFFFFFF, as zlib's)
//   offset 32           the payload, exactly `payload size` bytes; nothing follows
// The payload is the table as the engines read it in place, so its records
// are laid out as the layout's header under models/ declares them.
// One writer makes these files (tools/common/model_file.h), and the library
// checks each against the layout it expects when an engine is created.
#ifndef TEZ_FOUNDATION_TEZ_MODEL_FILE_H
#define TEZ_FOUNDATION_TEZ_MODEL_FILE_H

#include <cstddef>
#include <cstdint>

#include "foundation/tez_internal.h"
#include "tez.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "model payloads are read in place: little-endian hosts only"
#endif

constexpr char kTezModelMagic[4] = {'T', 'E', 'Z', 'M'};
constexpr uint16_t kTezModelVersion = 1;
constexpr size_t kTezModelHeaderBytes = 32;
constexpr int kTezModelDims = 4;

// What the code that reads a table expects of its file.
struct tez_model_layout {
    const char* name;  // the table, as the failure line names it
    uint16_t layout_id;
    uint32_t dims[kTezModelDims];
    uint32_t payload_bytes;
};

// The fields of a header, decoded.
struct tez_model_header {
    char magic[4];
    uint16_t version;
    uint16_t layout_id;
    uint32_t dims[kTezModelDims];
    uint32_t payload_bytes;
    uint32_t payload_crc32;
};

uint32_t tez_crc32(const void* data, size_t size);

// The 32 header bytes of `h` (the writer's half of the format).
void tez_model_encode_header(const tez_model_header& h, uint8_t out[kTezModelHeaderBytes]);

// Checks the `size` bytes at `file` against `expected`: magic, version,
// layout id, dimensions, payload size, file size and CRC. On success
// *payload points at the table inside `file`. On a mismatch it logs one
// failure line naming the table and the fault as the failure of `site`,
// leaves *payload null and returns tez_err_general.
tez_err tez_model_open(const void* file, size_t size, const tez_model_layout& expected, const void** payload,
                       tez_log_site site);

#endif
