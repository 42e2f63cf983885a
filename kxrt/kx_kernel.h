// What a kernel of the CPU runtime sees: its arguments by index, the objects
// their 16-byte indices name, and its threads. A kernel is a plain function
// that runs all of its threads itself and returns 0 on success; it is found by
// the name that the program's kernel table gives it.
#ifndef KXRT_KX_KERNEL_H
#define KXRT_KX_KERNEL_H

#include <stdint.h>

#include "foundation/kx_runtime.h"

namespace kxrt {

class Device;
class Kernel;

// A surface as a kernel reads and writes it. NV12 has `height` luma rows, then
// (height + 1) / 2 chroma rows, all `pitch` bytes apart.
struct SurfaceView {
    uint8_t* data;
    uint32_t width;
    uint32_t height;
    uint32_t format;
    uint32_t pitch;
    uint32_t size;
};

struct BufferView {
    uint8_t* data;
    uint32_t bytes;
};

class Launch {
public:
    Launch(const Device* device, const Kernel* kernel, uint32_t width, uint32_t height)
        : device_(device), kernel_(kernel), width_(width), height_(height) {}

    // The thread space; a launch without one has thread_count() × 1 threads.
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint32_t thread_count() const { return width_ * height_; }

    // Scalars of exactly 4 bytes; false when unset or of another size.
    bool u32_arg(uint32_t index, uint32_t* out) const;
    bool i32_arg(uint32_t index, int32_t* out) const;
    bool f32_arg(uint32_t index, float* out) const;
    // A thread's own value of a per-thread argument, else the kernel's.
    bool thread_u32_arg(uint32_t thread, uint32_t index, uint32_t* out) const;
    bool thread_i32_arg(uint32_t thread, uint32_t index, int32_t* out) const;
    // Object arguments: the index of a live object of the device of the
    // right kind (any surface, or a buffer, or a sampler).
    bool surface_arg(uint32_t index, SurfaceView* out) const;
    bool buffer_arg(uint32_t index, BufferView* out) const;
    bool sampler_arg(uint32_t index, KxSamplerState* out) const;

private:
    const void* raw_arg(uint32_t thread, bool per_thread, uint32_t index, uint32_t bytes) const;
    const void* object_arg(uint32_t index, uint32_t* kind) const;

    const Device* device_;
    const Kernel* kernel_;
    uint32_t width_;
    uint32_t height_;
};

typedef int (*KernelFunction)(const Launch& launch);

// Kernels register themselves by name when the runtime module is loaded.
struct KernelRegistration {
    KernelRegistration(const char* name, KernelFunction function);
    const char* name;
    KernelFunction function;
    KernelRegistration* next;
};

KernelFunction find_kernel(const char* name);

// The video-enhancement unit's work: its surfaces (null when not set), its
// control values and the state block the caller set.
struct QuvoWork {
    const SurfaceView* input;
    const SurfaceView* extra_a;
    const SurfaceView* output;
    const SurfaceView* extra_b;
    uint32_t control_a;
    uint32_t control_b;
    uint32_t control_c;
    const void* state;
};

int run_quvo(const QuvoWork& work);

}  // namespace kxrt

#define KXRT_KERNEL(name, function) \
    static ::kxrt::KernelRegistration kxrt_registration_##function(name, function)

#endif
