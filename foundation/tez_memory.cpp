// Plain and aligned allocation, bounded copies.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/tez_internal.h"

namespace {

constexpr size_t kMaxAlignment = 32768;  // the distance must fit the u16 header

bool is_valid_alignment(size_t alignment)
{
    return alignment >= 1 && alignment <= kMaxAlignment && (alignment & (alignment - 1)) == 0;
}

// The aligned pointer is the first multiple of the alignment strictly above
// base = allocation + 2; the distance from base is stored just before it.
void* align_block(void* block, size_t alignment)
{
    if (!block) return nullptr;
    uintptr_t base = reinterpret_cast<uintptr_t>(block) + 2;
    uintptr_t aligned = (base / alignment + 1) * alignment;
    uint16_t distance = static_cast<uint16_t>(aligned - base);
    std::memcpy(reinterpret_cast<void*>(aligned - 2), &distance, sizeof distance);
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

extern "C" {

void* tez_malloc(size_t size) { return std::malloc(size); }
void* tez_calloc(size_t count, size_t size) { return std::calloc(count, size); }
void* tez_realloc(void* ptr, size_t size) { return std::realloc(ptr, size); }
void tez_free(void* ptr) { std::free(ptr); }

void* tez_malloc_aligned(size_t size, size_t alignment)
{
    if (!is_valid_alignment(alignment) || size > SIZE_MAX - alignment - 2) return nullptr;
    return align_block(std::malloc(size + alignment + 2), alignment);
}

void* tez_calloc_aligned(size_t count, size_t size, size_t alignment)
{
    if (!is_valid_alignment(alignment) || size > SIZE_MAX - alignment - 2) return nullptr;
    // A count of 0 would allocate nothing, and the header would be written
    // outside the allocation: such a call gets an empty block of one element.
    return align_block(std::calloc(count ? count : 1, size + alignment + 2), alignment);
}

void tez_free_aligned(void* ptr)
{
    if (!ptr) return;
    uint16_t distance;
    std::memcpy(&distance, static_cast<uint8_t*>(ptr) - 2, sizeof distance);
    std::free(static_cast<uint8_t*>(ptr) - distance - 2);
}

void* tez_memcpy_s(void* dst, size_t dst_size, const void* src, size_t count)
{
    if (dst && src && count <= dst_size) {
        if (count) std::memmove(dst, src, count);
    } else if (dst && dst_size) {
        std::memset(dst, 0, dst_size);
    }
    return dst;
}

char* tez_strncpy_s(char* dst, size_t dst_size, const char* src, size_t count)
{
    // With no room for a terminator there is nothing that can be written.
    if (!dst || dst_size == 0) return dst;
    if (!src) {
        dst[0] = '\0';
        return dst;
    }
    size_t n = 0;
    while (n < count && src[n] != '\0') ++n;
    if (n >= dst_size) {
        if (count != SIZE_MAX) {
            dst[0] = '\0';
            return dst;
        }
        n = dst_size - 1;
    }
    std::memcpy(dst, src, n);
    dst[n] = '\0';
    return dst;
}

}  // extern "C"
