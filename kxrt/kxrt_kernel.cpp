// Kernel arguments, the launch's view of them, and the kernel registry.
#include <cstring>

#include "kxrt/kxrt_objects.h"

namespace kxrt {

namespace {

// Copies argument values into a kernel's fixed slots and gives them to Launch's readers, and finds
// kernel functions by name in a linked list. The typed readers go through raw_arg, which prefers a
// thread's own value and falls back on the kernel-wide one. An object argument is stored as index
// bytes and resolved by the device at each read. The thread count must be set before per-thread
// values, and setting it again discards them.
KernelRegistration*& registry()
{
    static KernelRegistration* head = nullptr;
    return head;
}

bool store(Arg* arg, uint32_t bytes, const void* value)
{
    // A refused value leaves the slot as it was. Zero bytes is refused because 0 marks an unset
    // slot; 64 bytes fit, 65 do not.
    if (!value || bytes == 0 || bytes > kMaxArgBytes) return false;
    arg->bytes = bytes;
    std::memcpy(arg->value, value, bytes);
    return true;
}

}  // namespace

KernelRegistration::KernelRegistration(const char* n, KernelFunction f) : name(n), function(f), next(registry())
{
    registry() = this;
}

KernelFunction find_kernel(const char* name)
{
    // The newest registration comes first, so it wins when two share a name.
    for (const KernelRegistration* r = registry(); r; r = r->next)
        if (std::strcmp(r->name, name) == 0) return r->function;
    return nullptr;
}

// A new thread count drops the per-thread values of the old one.
int Kernel::SetThreadCount(uint32_t count)
{
    if (count == 0) return KX_INVALID_ARGUMENT;
    thread_count_ = count;
    // SetThreadArg sizes the table only when it is empty. Kept across a change from 2 to 4
    // threads, it would hold 64 entries while thread 3 starts at entry 96.
    thread_args_.clear();
    return KX_SUCCESS;
}

int Kernel::SetKernelArg(uint32_t index, uint32_t bytes, const void* value)
{
    if (index >= kMaxArgs) return KX_INVALID_ARGUMENT;
    return store(&args_[index], bytes, value) ? KX_SUCCESS : KX_INVALID_ARGUMENT;
}

int Kernel::SetThreadArg(uint32_t thread, uint32_t index, uint32_t bytes, const void* value)
{
    if (index >= kMaxArgs || thread >= thread_count_) return KX_INVALID_ARGUMENT;
    if (thread_args_.empty()) {
        try {
            // New entries have bytes 0, so a thread without its own value still gets the
            // kernel-wide one.
            thread_args_.resize(static_cast<size_t>(thread_count_) * kMaxArgs);
        } catch (...) {
            return KX_OUT_OF_MEMORY;
        }
    }
    // One row of kMaxArgs slots per thread: thread 2, index 5 is entry 2 * 32 + 5 = 69.
    return store(&thread_args_[static_cast<size_t>(thread) * kMaxArgs + index], bytes, value) ? KX_SUCCESS
                                                                                               : KX_INVALID_ARGUMENT;
}

const Arg* Kernel::thread_arg(uint32_t thread, uint32_t index) const
{
    if (thread_args_.empty() || thread >= thread_count_ || index >= kMaxArgs) return nullptr;
    return &thread_args_[static_cast<size_t>(thread) * kMaxArgs + index];
}

const void* Launch::raw_arg(uint32_t thread, bool per_thread, uint32_t index, uint32_t bytes) const
{
    const Arg* a = per_thread ? kernel_->thread_arg(thread, index) : nullptr;
    if (!a || a->bytes == 0) a = kernel_->arg(index);
    // The size must match exactly, and the fallback is already decided: a 2-byte thread value read
    // as 4 bytes gives null even if the kernel-wide value has 4.
    return a && a->bytes == bytes ? a->value : nullptr;
}

bool Launch::u32_arg(uint32_t index, uint32_t* out) const
{
    const void* v = raw_arg(0, false, index, 4);
    if (v) std::memcpy(out, v, 4);
    return v != nullptr;
}

bool Launch::i32_arg(uint32_t index, int32_t* out) const
{
    const void* v = raw_arg(0, false, index, 4);
    if (v) std::memcpy(out, v, 4);
    return v != nullptr;
}

bool Launch::f32_arg(uint32_t index, float* out) const
{
    const void* v = raw_arg(0, false, index, 4);
    if (v) std::memcpy(out, v, 4);
    return v != nullptr;
}

bool Launch::thread_u32_arg(uint32_t thread, uint32_t index, uint32_t* out) const
{
    const void* v = raw_arg(thread, true, index, 4);
    if (v) std::memcpy(out, v, 4);
    return v != nullptr;
}

bool Launch::thread_i32_arg(uint32_t thread, uint32_t index, int32_t* out) const
{
    const void* v = raw_arg(thread, true, index, 4);
    if (v) std::memcpy(out, v, 4);
    return v != nullptr;
}

// An object argument is the 16 bytes of an index.
const void* Launch::object_arg(uint32_t index, uint32_t* kind) const
{
    const void* v = raw_arg(0, false, index, sizeof(KxIndex));
    if (!v) return nullptr;
    KxIndex bytes;
    std::memcpy(&bytes, v, sizeof bytes);
    Kind k;
    const Object* object = device_->resolve(bytes, &k);
    if (object) *kind = static_cast<uint32_t>(k);
    // An Object pointer behind void, so callers must cast back to Object first and downcast only
    // once the kind matches.
    return object;
}

bool Launch::surface_arg(uint32_t index, SurfaceView* out) const
{
    uint32_t kind = 0;
    const Object* object = static_cast<const Object*>(object_arg(index, &kind));
    Kind k = static_cast<Kind>(kind);
    if (!object || (k != Kind::surface && k != Kind::surface_up && k != Kind::sampler_surface &&
                    k != Kind::sampler_surface_up))
        return false;
    *out = static_cast<const SurfaceObject*>(object)->view;
    return true;
}

bool Launch::buffer_arg(uint32_t index, BufferView* out) const
{
    uint32_t kind = 0;
    const Object* object = static_cast<const Object*>(object_arg(index, &kind));
    if (!object || static_cast<Kind>(kind) != Kind::buffer_up) return false;
    *out = static_cast<const BufferObject*>(object)->view;
    return true;
}

bool Launch::sampler_arg(uint32_t index, KxSamplerState* out) const
{
    uint32_t kind = 0;
    const Object* object = static_cast<const Object*>(object_arg(index, &kind));
    if (!object || static_cast<Kind>(kind) != Kind::sampler) return false;
    *out = static_cast<const SamplerObject*>(object)->state;
    return true;
}

}  // namespace kxrt
