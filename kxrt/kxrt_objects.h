// The CPU runtime's objects behind the interface: every object is owned by
// the device that made it and known to it by its interface address, so that
// stale or foreign pointers and indices are refused instead of followed.
#ifndef KXRT_OBJECTS_H
#define KXRT_OBJECTS_H

#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/kx_runtime.h"
#include "kxrt/kx_kernel.h"

namespace kxrt {

// Ties runtime objects to their device through a table keyed by interface address, with the
// object's kind beside it. find and destroy look an address up there and compare kinds before they
// touch the object, so the address itself serves only as a key. Kind values also go into index
// bytes, which let a kernel argument name an object. Kernel holds argument values between the
// setters and the launch, Queue keeps a pointer to its device, and the Reserved entries answer
// KX_NOT_SUPPORTED.
enum class Kind : uint32_t {
    surface = 1,
    surface_up = 2,
    buffer_up = 3,
    sampler = 4,
    sampler_surface = 5,
    sampler_surface_up = 6,
    queue = 7,
    program = 8,
    kernel = 9,
    task = 10,
    thread_space = 11,
    event = 12,
    quvo = 13,
};

// The 16 bytes an index holds: a tag, the object's kind and its address.
struct IndexBytes {
    uint32_t magic;
    uint32_t kind;
    const void* object;
};
// The two 32-bit words fill 8 bytes and an 8-byte pointer follows without padding, which makes 16.
// Indices are copied as raw bytes, so the two types must agree in size.
static_assert(sizeof(IndexBytes) == sizeof(KxIndex), "an index is 16 bytes");
constexpr uint32_t kIndexMagic = 0x5849584Bu;  // "KXIX"

KxIndex make_index(Kind kind, const void* object);

// The virtual destructor lets destroy delete an object through this base and still run the derived
// destructor, which for a Kernel frees its name and thread values.
struct Object {
    virtual ~Object() = default;
};

// Row bytes and row count of a surface format, false for an unknown format.
bool surface_layout(uint32_t width, uint32_t height, uint32_t format, uint32_t* row_bytes, uint32_t* rows);

struct SurfaceObject : Object {
    SurfaceView view{};
    bool owns = false;
    KxIndex index{};
    KxIndex sampler_index{};
    ~SurfaceObject() override;
};

struct BufferObject : Object {
    BufferView view{};
    KxIndex index{};
};

struct SamplerObject : Object {
    KxSamplerState state{};
    KxIndex index{};
};

// Also the row length of the per-thread table. An Arg takes 68 bytes, so once a thread value is
// set each thread costs 32 * 68 = 2176 bytes.
constexpr uint32_t kMaxArgs = 32;
constexpr uint32_t kMaxArgBytes = 64;

struct Arg {
    uint32_t bytes = 0;  // 0: unset
    // Not initialised here; only the first `bytes` bytes hold a value.
    uint8_t value[kMaxArgBytes];
};

// The interface and Object are separate bases, so a KxKernel pointer and the Object pointer to the
// same kernel can hold different addresses. That is why the device's table keeps an Object pointer
// beside the interface address instead of casting one into the other.
class Kernel : public KxKernel, public Object {
public:
    Kernel(KernelFunction function, const char* name) : function_(function), name_(name) {}
    int SetThreadCount(uint32_t count) override;
    int SetKernelArg(uint32_t index, uint32_t bytes, const void* value) override;
    int SetThreadArg(uint32_t thread, uint32_t index, uint32_t bytes, const void* value) override;

    KernelFunction function() const { return function_; }
    uint32_t thread_count() const { return thread_count_; }
    // An unset argument still yields its slot, with bytes 0; null means only that the index is out
    // of range.
    const Arg* arg(uint32_t index) const { return index < kMaxArgs ? &args_[index] : nullptr; }
    const Arg* thread_arg(uint32_t thread, uint32_t index) const;

private:
    KernelFunction function_;
    std::string name_;
    // While this is 0, SetThreadArg refuses every thread.
    uint32_t thread_count_ = 0;
    Arg args_[kMaxArgs];
    std::vector<Arg> thread_args_;  // thread_count_ × kMaxArgs, made on first use
};

class Device;

class Queue : public KxQueue, public Object {
public:
    explicit Queue(Device* device) : device_(device) {}
    int Enqueue(KxTask* task, KxEvent** event, const KxThreadSpace* space) override;
    int DestroyEvent(KxEvent** event) override;
    // The number in a Reserved name is the entry's place, counted from 0 with the working entries
    // included: EnqueueCopyCPUToGPU falls at 3, between Reserved2 and Reserved4.
    int Reserved2() override { return KX_NOT_SUPPORTED; }
    int EnqueueCopyCPUToGPU(KxSurface2D* surface, const uint8_t* memory, KxEvent** event) override;
    int Reserved4() override { return KX_NOT_SUPPORTED; }
    int Reserved5() override { return KX_NOT_SUPPORTED; }
    int Reserved6() override { return KX_NOT_SUPPORTED; }
    int Reserved7() override { return KX_NOT_SUPPORTED; }
    int Reserved8() override { return KX_NOT_SUPPORTED; }
    int Reserved9() override { return KX_NOT_SUPPORTED; }
    int Reserved10() override { return KX_NOT_SUPPORTED; }
    int Reserved11() override { return KX_NOT_SUPPORTED; }
    int Reserved12() override { return KX_NOT_SUPPORTED; }
    int EnqueueQuvo(KxQuvo* quvo, KxEvent** event) override;

private:
    int signal(KxEvent** event);
    // Held, not owned: Queue declares no destructor that would delete it.
    Device* device_;
};

class Device final : public KxDevice {
public:
    Device() = default;
    ~Device();
    // The table holds raw owning pointers, so a copied device would lead two tables to delete the
    // same objects.
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    int Reserved0() override { return KX_NOT_SUPPORTED; }
    int Reserved1() override { return KX_NOT_SUPPORTED; }
    int Reserved2() override { return KX_NOT_SUPPORTED; }
    int Reserved3() override { return KX_NOT_SUPPORTED; }
    int CreateSurface2D(uint32_t width, uint32_t height, uint32_t format, KxSurface2D** out) override;
    int Reserved5() override { return KX_NOT_SUPPORTED; }
    int Reserved6() override { return KX_NOT_SUPPORTED; }
    int DestroySurface2D(KxSurface2D** surface) override;
    int Reserved8() override { return KX_NOT_SUPPORTED; }
    int CreateQueue(KxQueue** out) override;
    int LoadProgram(const void* blob, uint32_t size, KxProgram** out, const char* options) override;
    int Reserved11() override { return KX_NOT_SUPPORTED; }
    int CreateKernel(KxProgram* program, const char* name, KxKernel** out, const char* options) override;
    int CreateSampler(const KxSamplerState* state, KxSampler** out) override;
    int DestroyKernel(KxKernel** kernel) override;
    int DestroySampler(KxSampler** sampler) override;
    int DestroyProgram(KxProgram** program) override;
    int DestroyThreadSpace(KxThreadSpace** space) override;
    int CreateTask(KxTask** out) override;
    int DestroyTask(KxTask** task) override;
    int GetCapability(uint32_t id, uint64_t* size, void* value) override;
    int Reserved21() override { return KX_NOT_SUPPORTED; }
    int Reserved22() override { return KX_NOT_SUPPORTED; }
    int Reserved23() override { return KX_NOT_SUPPORTED; }
    int Reserved24() override { return KX_NOT_SUPPORTED; }
    int CreateThreadSpace(uint32_t width, uint32_t height, KxThreadSpace** out) override;
    int CreateBufferUP(uint32_t bytes, void* memory, KxBufferUP** out) override;
    int DestroyBufferUP(KxBufferUP** buffer) override;
    int GetSurface2DInfo(uint32_t width, uint32_t height, uint32_t format, uint32_t* pitch,
                         uint32_t* size) override;
    int CreateSurface2DUP(uint32_t width, uint32_t height, uint32_t format, void* memory,
                          KxSurface2DUP** out) override;
    int DestroySurface2DUP(KxSurface2DUP** surface) override;
    int Reserved31() override { return KX_NOT_SUPPORTED; }
    int Reserved32() override { return KX_NOT_SUPPORTED; }
    int Reserved33() override { return KX_NOT_SUPPORTED; }
    int Reserved34() override { return KX_NOT_SUPPORTED; }
    int Reserved35() override { return KX_NOT_SUPPORTED; }
    int Reserved36() override { return KX_NOT_SUPPORTED; }
    int Reserved37() override { return KX_NOT_SUPPORTED; }
    int Reserved38() override { return KX_NOT_SUPPORTED; }
    int Reserved39() override { return KX_NOT_SUPPORTED; }
    int Reserved40() override { return KX_NOT_SUPPORTED; }
    int Reserved41() override { return KX_NOT_SUPPORTED; }
    int Reserved42() override { return KX_NOT_SUPPORTED; }
    int Reserved43() override { return KX_NOT_SUPPORTED; }
    int CreateSamplerSurface2D(KxSurface2D* surface, KxIndex** out) override;
    int Reserved45() override { return KX_NOT_SUPPORTED; }
    int Reserved46() override { return KX_NOT_SUPPORTED; }
    int Reserved47() override { return KX_NOT_SUPPORTED; }
    int Reserved48() override { return KX_NOT_SUPPORTED; }
    int Reserved49() override { return KX_NOT_SUPPORTED; }
    int Reserved50() override { return KX_NOT_SUPPORTED; }
    int CreateQuvo(KxQuvo** out) override;
    int DestroyQuvo(KxQuvo** quvo) override;
    int Reserved53() override { return KX_NOT_SUPPORTED; }
    int Reserved54() override { return KX_NOT_SUPPORTED; }
    int Reserved55() override { return KX_NOT_SUPPORTED; }
    int CreateSamplerSurface2DUP(KxSurface2DUP* surface, KxIndex** out) override;

    // The live object behind an interface address, when it is of `kind`.
    template <class T>
    T* find(const void* address, Kind kind) const
    {
        // The address is only compared, not dereferenced, so a stale pointer that is no longer in
        // the table ends as null.
        auto it = objects_.find(address);
        if (it == objects_.end() || it->second.kind != kind) return nullptr;
        // T must be the class stored under `kind`; the cast does not check it.
        return static_cast<T*>(it->second.object);
    }
    // The object an index names, or null for a stale or foreign index.
    const Object* resolve(const KxIndex& index, Kind* kind) const;

    // Takes ownership; false (and the object deleted) when it cannot be kept.
    bool adopt(const void* address, Kind kind, Object* object);
    // Deletes the object behind *slot when it is of `kind` and nulls *slot.
    template <class I>
    int destroy(I** slot, Kind kind)
    {
        if (!slot) return KX_INVALID_ARGUMENT;
        // An empty slot counts as already destroyed, so a second call on the same variable
        // succeeds, while a null slot pointer is an error.
        if (!*slot) return KX_SUCCESS;
        auto it = objects_.find(static_cast<const void*>(*slot));
        // A refused call leaves *slot unchanged, so the caller keeps its pointer.
        if (it == objects_.end() || it->second.kind != kind) return KX_INVALID_ARGUMENT;
        // Read before the erase, which invalidates the iterator.
        Object* object = it->second.object;
        // Erased before the delete, so the table has no entry for an object whose destructor is
        // running.
        objects_.erase(it);
        delete object;
        *slot = nullptr;
        return KX_SUCCESS;
    }

private:
    struct Entry {
        // Compared with the kind a caller asks for, so that a task's address passed as a kernel is
        // refused before any cast.
        Kind kind;
        Object* object;
    };
    std::unordered_map<const void*, Entry> objects_;
};

}  // namespace kxrt

#endif
