/*
 * Checks a program container held in memory from front to back and collects the kernel names in
 * its table. A bounds-checked cursor takes each field in stored order, while a separate range test
 * covers the bodies and binaries that the table places by offset. One short read or bad range
 * refuses the container, and the list may then hold the names read so far.
 */
#include "kxrt/kxpg_reader.h"

#include <cstring>

namespace kxrt {

namespace {

class Reader {
public:
    Reader(const uint8_t* data, uint32_t size) : data_(data), size_(size) {}
    bool bytes(const void** out, uint32_t count)
    {
        // pos_ never exceeds size_, so the subtraction cannot wrap. With 3 bytes left, a request
        // for 4 fails and clears ok_, which makes later reads fail too.
        if (!ok_ || count > size_ - pos_) return ok_ = false;
        *out = data_ + pos_;
        pos_ += count;
        return true;
    }
    template <class T>
    bool value(T* out)
    {
        const void* p = nullptr;
        if (!bytes(&p, sizeof(T))) return false;
        // Little-endian on every host the runtime runs on.
        std::memcpy(out, p, sizeof(T));
        return true;
    }
    bool ok() const { return ok_; }

private:
    const uint8_t* data_;
    uint32_t size_;
    uint32_t pos_ = 0;
    bool ok_ = true;
};

// Subtracting avoids a sum that wraps: offset 0xFFFFFFF0 plus 0x20 bytes would come out as 0x10.
bool inside(uint32_t offset, uint32_t bytes, uint32_t size) { return offset <= size && bytes <= size - offset; }

}  // namespace

bool read_kxpg(const uint8_t* blob, uint32_t size, std::vector<std::string>* names)
{
    names->clear();
    if (!blob) return false;
    Reader r(blob, size);
    const void* magic = nullptr;
    uint8_t major = 0, minor = 0;
    uint16_t count = 0;
    if (!r.bytes(&magic, 4) || std::memcmp(magic, "KXPG", 4) != 0 || !r.value(&major) || !r.value(&minor) ||
        !r.value(&count) || major != 3 || minor != 1)
        return false;
    for (uint16_t k = 0; k < count; ++k) {
        uint8_t length = 0, binaries = 0;
        const void* name = nullptr;
        uint32_t body_offset = 0, body_size = 0, entry = 0, zero = 0;
        if (!r.value(&length) || length == 0 || !r.bytes(&name, length) || !r.value(&body_offset) ||
            !r.value(&body_size) || !r.value(&entry) || !r.value(&zero) || !r.value(&binaries))
            return false;
        if (!inside(body_offset, body_size, size) || entry > body_size) return false;
        for (uint8_t b = 0; b < binaries; ++b) {
            uint8_t tag = 0;
            uint32_t offset = 0, bytes = 0;
            if (!r.value(&tag) || !r.value(&offset) || !r.value(&bytes) || !inside(offset, bytes, size)) return false;
        }
        names->emplace_back(static_cast<const char*>(name), length);
    }
    uint32_t end = 1;
    return r.value(&end) && end == 0;
}

}  // namespace kxrt
