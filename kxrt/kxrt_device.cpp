// The CPU runtime: a device whose queue runs each piece of work to its end on
// the caller's thread, so work runs in submission order and an event is done
// as soon as it exists.
#include <cstdlib>
#include <cstring>
#include <new>

#include "kxrt/kxpg_reader.h"
#include "kxrt/kxrt_objects.h"

namespace kxrt {

namespace {

// surface_layout and GetSurface2DInfo must round to this in the same way, because the overflow
// check in the first covers the 32-bit product in the second.
constexpr uint32_t kPitchAlignment = 64;
constexpr uintptr_t kUserMemoryAlignment = 4096;
constexpr uint32_t kGpuFrequencyMhz = 1000;

// Tests only the start address: no length reaches this point, so the caller answers for the memory
// being large enough.
bool is_user_memory(const void* memory)
{
    return memory && (reinterpret_cast<uintptr_t>(memory) % kUserMemoryAlignment) == 0;
}

// CreateThreadSpace has checked that width × height is nonzero and fits 32 bits, which
// Launch::thread_count() needs for its own 32-bit product.
class ThreadSpace : public KxThreadSpace, public Object {
public:
    ThreadSpace(uint32_t w, uint32_t h) : width(w), height(h) {}
    uint32_t width;
    uint32_t height;
};

// The names are copies, so the caller's container is not read again once LoadProgram has returned.
class Program : public KxProgram, public Object {
public:
    std::vector<std::string> kernel_names;
};

class Event : public KxEvent, public Object {
public:
    int Reserved0() override { return KX_NOT_SUPPORTED; }
    int Reserved1() override { return KX_NOT_SUPPORTED; }
    // Queue::signal makes an event only after the work has run, so there is nothing to wait for
    // and the argument is ignored.
    int Wait(uint32_t) override { return KX_SUCCESS; }
};

// An ordered list of kernels that the device owns, not the task. AddKernel checks each pointer,
// and Queue::Enqueue looks it up again because the kernel may have been destroyed in between. A
// kernel added twice runs twice.
class Task : public KxTask, public Object {
public:
    explicit Task(const Device* device) : device_(device) {}
    int AddKernel(KxKernel* kernel) override
    {
        if (!device_->find<Kernel>(kernel, Kind::kernel)) return KX_INVALID_ARGUMENT;
        kernels.push_back(kernel);
        return KX_SUCCESS;
    }
    int Reset() override
    {
        kernels.clear();
        return KX_SUCCESS;
    }
    std::vector<const KxKernel*> kernels;

private:
    const Device* device_;
};

// The object has two bases, whose addresses can differ. Callers hold the KxSurface2D address, and
// that one is also the device's lookup key, hence the casts to the interface type wherever a
// surface is registered or indexed.
class Surface2D : public KxSurface2D, public SurfaceObject {
public:
    int GetIndex(KxIndex** out) override
    {
        // The result points into the surface itself, so it is valid only while the surface lives.
        if (!out) return KX_INVALID_ARGUMENT;
        *out = &index;
        return KX_SUCCESS;
    }
    int Reserved1() override { return KX_NOT_SUPPORTED; }
    int ReadSurface(uint8_t* memory, KxEvent*, uint64_t size) override { return transfer(memory, nullptr, size); }
    int WriteSurface(const uint8_t* memory, KxEvent*, uint64_t size) override
    {
        return transfer(nullptr, memory, size);
    }

private:
    // Host memory holds the rows packed at the row width.
    int transfer(uint8_t* to_host, const uint8_t* from_host, uint64_t size)
    {
        // ReadSurface and WriteSurface each fill in one of the two pointers, so both are null only
        // when the caller passed null memory.
        if (!to_host && !from_host) return KX_INVALID_ARGUMENT;
        uint32_t row_bytes = 0, rows = 0;
        if (!surface_layout(view.width, view.height, view.format, &row_bytes, &rows)) return KX_FAILURE;
        // For NV12 at 100 × 5 this is 100 bytes × 8 rows = 800, although the surface itself takes
        // 1024 bytes at pitch 128. A stated size may be larger than the packed one but not
        // smaller; KX_WHOLE_SURFACE skips the test.
        uint64_t packed = static_cast<uint64_t>(row_bytes) * rows;
        if (size != KX_WHOLE_SURFACE && size < packed) return KX_INVALID_ARGUMENT;
        for (uint32_t r = 0; r < rows; ++r) {
            // The surface side steps by pitch and the host side by row width, so the padding after
            // each row is neither read nor written.
            uint8_t* row = view.data + static_cast<size_t>(r) * view.pitch;
            size_t host = static_cast<size_t>(r) * row_bytes;
            if (to_host)
                std::memcpy(to_host + host, row, row_bytes);
            else
                std::memcpy(row, from_host + host, row_bytes);
        }
        return KX_SUCCESS;
    }
};

// A surface over the caller's memory, which must stay valid for as long as the surface is used.
// Its rows lie at the pitch that GetSurface2DInfo reports, not packed.
class Surface2DUP : public KxSurface2DUP, public SurfaceObject {
public:
    int GetIndex(KxIndex** out) override
    {
        if (!out) return KX_INVALID_ARGUMENT;
        *out = &index;
        return KX_SUCCESS;
    }
};

class BufferUP : public KxBufferUP, public BufferObject {
public:
    int GetIndex(KxIndex** out) override
    {
        if (!out) return KX_INVALID_ARGUMENT;
        *out = &index;
        return KX_SUCCESS;
    }
};

class Sampler : public KxSampler, public SamplerObject {
public:
    int GetIndex(KxIndex** out) override
    {
        if (!out) return KX_INVALID_ARGUMENT;
        *out = &index;
        return KX_SUCCESS;
    }
};

// Collects settings for the enhancement unit. The setters only record values; Queue::EnqueueQuvo
// calls run(), which gathers them into a QuvoWork. Settings stay in place between runs, so a
// caller needs to set again only what changes.
class Quvo : public KxQuvo, public Object {
public:
    explicit Quvo(const Device* device) : device_(device) {}
    int SetState(const void* value) override
    {
        // Only the pointer is kept, so the block must still be alive, with the wanted contents,
        // when the work is enqueued.
        state = value;
        return KX_SUCCESS;
    }
    int SetInputSurface(KxSurface2D* surface) override { return set(&input, surface); }
    int SetControlA(uint32_t value) override { return set(&control_a, value); }
    int Reserved3() override { return KX_NOT_SUPPORTED; }
    int Reserved4() override { return KX_NOT_SUPPORTED; }
    int SetExtraSurfaceA(KxSurface2D* surface) override { return set(&extra_a, surface); }
    int SetControlB(uint32_t value) override { return set(&control_b, value); }
    int Reserved7() override { return KX_NOT_SUPPORTED; }
    int Reserved8() override { return KX_NOT_SUPPORTED; }
    int Reserved9() override { return KX_NOT_SUPPORTED; }
    int Reserved10() override { return KX_NOT_SUPPORTED; }
    int SetOutputSurface(KxSurface2D* surface) override { return set(&output, surface); }
    int SetControlC(uint32_t value) override { return set(&control_c, value); }
    int Reserved13() override { return KX_NOT_SUPPORTED; }
    int Reserved14() override { return KX_NOT_SUPPORTED; }
    int SetExtraSurfaceB(KxSurface2D* surface) override { return set(&extra_b, surface); }

    // The surfaces as they are now; a surface destroyed since it was set is
    // refused.
    int run() const
    {
        // The views are copies on this stack frame and used[] points into them, so the pointers in
        // the work hold only until run_quvo returns. A slot that was never set stays null in
        // used[].
        SurfaceView views[4];
        const KxSurface2D* surfaces[4] = {input, extra_a, output, extra_b};
        const SurfaceView* used[4] = {nullptr, nullptr, nullptr, nullptr};
        for (int i = 0; i < 4; ++i) {
            if (!surfaces[i]) continue;
            const SurfaceObject* s = device_->find<SurfaceObject>(surfaces[i], Kind::surface);
            if (!s) return KX_INVALID_ARGUMENT;
            views[i] = s->view;
            used[i] = &views[i];
        }
        // The initialisers go by position, so the order of surfaces[] must match the field order
        // of QuvoWork: input, extra_a, output, extra_b.
        QuvoWork work{used[0], used[1], used[2], used[3], control_a, control_b, control_c, state};
        // An input or output left unset passes the loop above and is refused by run_quvo, so the
        // caller sees KX_KERNEL_FAILED for it.
        return run_quvo(work) == 0 ? KX_SUCCESS : KX_KERNEL_FAILED;
    }

private:
    int set(KxSurface2D** field, KxSurface2D* surface)
    {
        // A null surface skips the lookup and clears the slot. A refused surface leaves the
        // earlier setting as it was.
        if (surface && !device_->find<SurfaceObject>(surface, Kind::surface)) return KX_INVALID_ARGUMENT;
        *field = surface;
        return KX_SUCCESS;
    }
    int set(uint32_t* field, uint32_t value)
    {
        *field = value;
        return KX_SUCCESS;
    }

    const Device* device_;
    const void* state = nullptr;
    KxSurface2D* input = nullptr;
    KxSurface2D* extra_a = nullptr;
    KxSurface2D* output = nullptr;
    KxSurface2D* extra_b = nullptr;
    uint32_t control_a = 0;
    uint32_t control_b = 0;
    uint32_t control_c = 0;
};

// new that reports failure as null, for objects whose constructors allocate.
template <class T, class... A>
T* make(A&&... args)
{
    try {
        // When the constructor throws, the new expression releases the memory itself before the
        // handler runs.
        return new T(static_cast<A&&>(args)...);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

// The address given here must be the one passed to adopt for the same object, since resolve uses
// it as the key for its lookup.
KxIndex make_index(Kind kind, const void* object)
{
    IndexBytes bytes{kIndexMagic, static_cast<uint32_t>(kind), object};
    KxIndex index;
    std::memcpy(index.bytes, &bytes, sizeof index.bytes);
    return index;
}

// Gives the unpadded row width and the row count of a format. The outputs are written only on
// success. PLANE8 and PACKED8 take one byte per unit of width and have no extra rows.
bool surface_layout(uint32_t width, uint32_t height, uint32_t format, uint32_t* row_bytes, uint32_t* rows)
{
    if (width == 0 || height == 0) return false;
    uint64_t bytes = width;
    uint64_t count = height;
    switch (format) {
    case KX_FORMAT_NV12:
        // Rounds the chroma rows up for odd heights: 5 luma rows need 3 chroma rows, 8 in all.
        count = height + (height + 1) / 2;
        break;
    case KX_FORMAT_PLANE8:
    case KX_FORMAT_PACKED8:
        break;
    case KX_FORMAT_INTERMEDIATE:
        // Four bytes per unit of width: a width of 100 gives rows of 400 bytes, which then pad to
        // a pitch of 448.
        bytes = 4ull * width;
        break;
    default:
        return false;
    }
    uint64_t pitch = (bytes + kPitchAlignment - 1) / kPitchAlignment * kPitchAlignment;
    // The product is taken in 64 bits and refused above 32, because pitch and size are stored as
    // uint32_t.
    if (pitch * count > UINT32_MAX) return false;
    *row_bytes = static_cast<uint32_t>(bytes);
    *rows = static_cast<uint32_t>(count);
    return true;
}

SurfaceObject::~SurfaceObject()
{
    // Set by CreateSurface2D for the memory it allocates; memory that the caller supplied is left
    // alone.
    if (owns) std::free(view.data);
}

Device::~Device()
{
    // The entry's object pointer is deleted rather than the key, which is the address of the
    // interface base.
    for (auto& entry : objects_) delete entry.second.object;
}

// Takes ownership whether or not it succeeds: after a false result the object is already deleted
// and the caller must not touch it. A null object also gives false, which lets callers pass the
// result of make without a check of their own.
bool Device::adopt(const void* address, Kind kind, Object* object)
{
    if (!object) return false;
    try {
        objects_.emplace(address, Entry{kind, object});
        return true;
    } catch (...) {
        delete object;
        return false;
    }
}

// Turns index bytes back into a live object. The address in the index serves only as a lookup key
// and is not dereferenced, so an index to a destroyed object finds no entry and gives null. The
// entry must also be of the kind that the index names.
const Object* Device::resolve(const KxIndex& index, Kind* kind) const
{
    IndexBytes bytes;
    std::memcpy(&bytes, index.bytes, sizeof bytes);
    if (bytes.magic != kIndexMagic) return nullptr;
    Kind k = static_cast<Kind>(bytes.kind);
    // A sampler surface names the surface it reads.
    Kind owner = k == Kind::sampler_surface ? Kind::surface : k == Kind::sampler_surface_up ? Kind::surface_up : k;
    // For a sampler_surface index the entry found is a plain surface, yet *kind reports
    // sampler_surface, so the caller can tell the two uses apart.
    auto it = objects_.find(bytes.object);
    if (it == objects_.end() || it->second.kind != owner) return nullptr;
    *kind = k;
    return it->second.object;
}

// NV12 at 100 × 5 has rows of 100 bytes, so the pitch is 128 and the size 128 × 8 = 1024. The
// 32-bit product cannot wrap, as surface_layout has refused larger ones.
int Device::GetSurface2DInfo(uint32_t width, uint32_t height, uint32_t format, uint32_t* pitch, uint32_t* size)
{
    uint32_t row_bytes = 0, rows = 0;
    if (!pitch || !size || !surface_layout(width, height, format, &row_bytes, &rows)) return KX_INVALID_ARGUMENT;
    *pitch = (row_bytes + kPitchAlignment - 1) / kPitchAlignment * kPitchAlignment;
    *size = *pitch * rows;
    return KX_SUCCESS;
}

int Device::CreateSurface2D(uint32_t width, uint32_t height, uint32_t format, KxSurface2D** out)
{
    if (!out) return KX_INVALID_ARGUMENT;
    *out = nullptr;
    uint32_t pitch = 0, size = 0;
    if (GetSurface2DInfo(width, height, format, &pitch, &size) != KX_SUCCESS) return KX_INVALID_ARGUMENT;
    Surface2D* surface = make<Surface2D>();
    if (!surface) return KX_OUT_OF_MEMORY;
    // calloc makes a new surface start as all zero bytes. Its result is tested only after the
    // fields are set.
    surface->view = SurfaceView{static_cast<uint8_t*>(std::calloc(size, 1)), width, height, format, pitch, size};
    surface->owns = true;
    surface->index = make_index(Kind::surface, static_cast<KxSurface2D*>(surface));
    surface->sampler_index = make_index(Kind::sampler_surface, static_cast<KxSurface2D*>(surface));
    // The device does not hold the surface yet, so it has to be deleted here; freeing its null
    // data pointer does nothing.
    if (!surface->view.data) {
        delete surface;
        return KX_OUT_OF_MEMORY;
    }
    if (!adopt(static_cast<KxSurface2D*>(surface), Kind::surface, surface)) return KX_OUT_OF_MEMORY;
    *out = surface;
    return KX_SUCCESS;
}

int Device::DestroySurface2D(KxSurface2D** surface) { return destroy(surface, Kind::surface); }

int Device::CreateSurface2DUP(uint32_t width, uint32_t height, uint32_t format, void* memory, KxSurface2DUP** out)
{
    if (!out) return KX_INVALID_ARGUMENT;
    *out = nullptr;
    uint32_t pitch = 0, size = 0;
    // The memory must hold the full padded size computed here, which callers can learn beforehand
    // from GetSurface2DInfo.
    if (!is_user_memory(memory) || GetSurface2DInfo(width, height, format, &pitch, &size) != KX_SUCCESS)
        return KX_INVALID_ARGUMENT;
    Surface2DUP* surface = make<Surface2DUP>();
    if (!surface) return KX_OUT_OF_MEMORY;
    surface->view = SurfaceView{static_cast<uint8_t*>(memory), width, height, format, pitch, size};
    surface->index = make_index(Kind::surface_up, static_cast<KxSurface2DUP*>(surface));
    surface->sampler_index = make_index(Kind::sampler_surface_up, static_cast<KxSurface2DUP*>(surface));
    if (!adopt(static_cast<KxSurface2DUP*>(surface), Kind::surface_up, surface)) return KX_OUT_OF_MEMORY;
    *out = surface;
    return KX_SUCCESS;
}

int Device::DestroySurface2DUP(KxSurface2DUP** surface) { return destroy(surface, Kind::surface_up); }

// Creates no object: it hands out the second index stored in the surface, which names the same
// address under another kind. Repeated calls give the same pointer, and it goes when the surface
// goes.
int Device::CreateSamplerSurface2D(KxSurface2D* surface, KxIndex** out)
{
    if (!out) return KX_INVALID_ARGUMENT;
    Surface2D* s = static_cast<Surface2D*>(find<SurfaceObject>(surface, Kind::surface));
    if (!s) return KX_INVALID_ARGUMENT;
    *out = &s->sampler_index;
    return KX_SUCCESS;
}

int Device::CreateSamplerSurface2DUP(KxSurface2DUP* surface, KxIndex** out)
{
    if (!out) return KX_INVALID_ARGUMENT;
    Surface2DUP* s = static_cast<Surface2DUP*>(find<SurfaceObject>(surface, Kind::surface_up));
    if (!s) return KX_INVALID_ARGUMENT;
    *out = &s->sampler_index;
    return KX_SUCCESS;
}

int Device::CreateBufferUP(uint32_t bytes, void* memory, KxBufferUP** out)
{
    if (!out) return KX_INVALID_ARGUMENT;
    *out = nullptr;
    if (bytes == 0 || !is_user_memory(memory)) return KX_INVALID_ARGUMENT;
    BufferUP* buffer = make<BufferUP>();
    if (!buffer) return KX_OUT_OF_MEMORY;
    // The buffer refers to the caller's memory without copying it, so kernels read and write that
    // memory directly.
    buffer->view = BufferView{static_cast<uint8_t*>(memory), bytes};
    buffer->index = make_index(Kind::buffer_up, static_cast<KxBufferUP*>(buffer));
    if (!adopt(static_cast<KxBufferUP*>(buffer), Kind::buffer_up, buffer)) return KX_OUT_OF_MEMORY;
    *out = buffer;
    return KX_SUCCESS;
}

int Device::DestroyBufferUP(KxBufferUP** buffer) { return destroy(buffer, Kind::buffer_up); }

int Device::CreateSampler(const KxSamplerState* state, KxSampler** out)
{
    if (!out) return KX_INVALID_ARGUMENT;
    *out = nullptr;
    if (!state) return KX_INVALID_ARGUMENT;
    Sampler* sampler = make<Sampler>();
    if (!sampler) return KX_OUT_OF_MEMORY;
    // The state is copied, so later changes to the caller's struct do not reach the sampler.
    sampler->state = *state;
    sampler->index = make_index(Kind::sampler, static_cast<KxSampler*>(sampler));
    if (!adopt(static_cast<KxSampler*>(sampler), Kind::sampler, sampler)) return KX_OUT_OF_MEMORY;
    *out = sampler;
    return KX_SUCCESS;
}

int Device::DestroySampler(KxSampler** sampler) { return destroy(sampler, Kind::sampler); }

int Device::CreateQueue(KxQueue** out)
{
    if (!out) return KX_INVALID_ARGUMENT;
    *out = nullptr;
    Queue* queue = make<Queue>(this);
    if (!adopt(static_cast<KxQueue*>(queue), Kind::queue, queue)) return KX_OUT_OF_MEMORY;
    *out = queue;
    return KX_SUCCESS;
}

int Device::LoadProgram(const void* blob, uint32_t size, KxProgram** out, const char*)
{
    if (!out) return KX_INVALID_ARGUMENT;
    *out = nullptr;
    Program* program = make<Program>();
    if (!program) return KX_OUT_OF_MEMORY;
    // read_kxpg grows a vector of strings and can throw when memory runs out. The program is not
    // adopted until it has been read, so both failure paths delete it here.
    try {
        if (!read_kxpg(static_cast<const uint8_t*>(blob), size, &program->kernel_names)) {
            delete program;
            return KX_INVALID_PROGRAM;
        }
    } catch (...) {
        delete program;
        return KX_OUT_OF_MEMORY;
    }
    if (!adopt(static_cast<KxProgram*>(program), Kind::program, program)) return KX_OUT_OF_MEMORY;
    *out = program;
    return KX_SUCCESS;
}

int Device::DestroyProgram(KxProgram** program) { return destroy(program, Kind::program); }

// A kernel must be in the program's table and have a function of that name.
int Device::CreateKernel(KxProgram* program, const char* name, KxKernel** out, const char*)
{
    if (!out) return KX_INVALID_ARGUMENT;
    *out = nullptr;
    const Program* p = find<Program>(program, Kind::program);
    if (!p || !name) return KX_INVALID_ARGUMENT;
    bool listed = false;
    for (const std::string& n : p->kernel_names) listed = listed || n == name;
    // The registry is searched only for names that the program lists. A name missing from either
    // place gives the same KX_NOT_FOUND.
    KernelFunction function = listed ? find_kernel(name) : nullptr;
    if (!function) return KX_NOT_FOUND;
    Kernel* kernel = make<Kernel>(function, name);
    if (!adopt(static_cast<KxKernel*>(kernel), Kind::kernel, kernel)) return KX_OUT_OF_MEMORY;
    *out = kernel;
    return KX_SUCCESS;
}

int Device::DestroyKernel(KxKernel** kernel) { return destroy(kernel, Kind::kernel); }

int Device::CreateThreadSpace(uint32_t width, uint32_t height, KxThreadSpace** out)
{
    if (!out) return KX_INVALID_ARGUMENT;
    *out = nullptr;
    // The product is formed in 64 bits: 65536 × 65536 would be 0 in 32 bits and would pass as an
    // empty space.
    if (width == 0 || height == 0 || static_cast<uint64_t>(width) * height > UINT32_MAX) return KX_INVALID_ARGUMENT;
    ThreadSpace* space = make<ThreadSpace>(width, height);
    if (!adopt(static_cast<KxThreadSpace*>(space), Kind::thread_space, space)) return KX_OUT_OF_MEMORY;
    *out = space;
    return KX_SUCCESS;
}

int Device::DestroyThreadSpace(KxThreadSpace** space) { return destroy(space, Kind::thread_space); }

int Device::CreateTask(KxTask** out)
{
    if (!out) return KX_INVALID_ARGUMENT;
    *out = nullptr;
    Task* task = make<Task>(this);
    if (!adopt(static_cast<KxTask*>(task), Kind::task, task)) return KX_OUT_OF_MEMORY;
    *out = task;
    return KX_SUCCESS;
}

int Device::DestroyTask(KxTask** task) { return destroy(task, Kind::task); }

int Device::CreateQuvo(KxQuvo** out)
{
    if (!out) return KX_INVALID_ARGUMENT;
    *out = nullptr;
    Quvo* quvo = make<Quvo>(this);
    if (!adopt(static_cast<KxQuvo*>(quvo), Kind::quvo, quvo)) return KX_OUT_OF_MEMORY;
    *out = quvo;
    return KX_SUCCESS;
}

int Device::DestroyQuvo(KxQuvo** quvo) { return destroy(quvo, Kind::quvo); }

// *size carries the room in value on the way in and the number of bytes written on the way out. It
// is changed only on success.
int Device::GetCapability(uint32_t id, uint64_t* size, void* value)
{
    if (!size || !value) return KX_INVALID_ARGUMENT;
    if (id != KX_CAP_CURRENT_GPU_FREQUENCY) return KX_NOT_SUPPORTED;
    if (*size < sizeof(uint32_t)) return KX_INVALID_ARGUMENT;
    uint32_t mhz = kGpuFrequencyMhz;
    std::memcpy(value, &mhz, sizeof mhz);
    *size = sizeof mhz;
    return KX_SUCCESS;
}

// Called last, after the work has run. A caller that passes no event gets no object. Each event
// made here is held by the device until DestroyEvent or the end of the device.
int Queue::signal(KxEvent** event)
{
    if (!event) return KX_SUCCESS;
    Event* done = make<Event>();
    if (!device_->adopt(static_cast<KxEvent*>(done), Kind::event, done)) return KX_OUT_OF_MEMORY;
    *event = done;
    return KX_SUCCESS;
}

// The task's kernels run one after another over the whole thread space (or
// their thread count, numbered from 0, without one).
int Queue::Enqueue(KxTask* task, KxEvent** event, const KxThreadSpace* space)
{
    // Cleared before the checks, so the caller finds null here after a failure and not an old
    // event.
    if (event) *event = nullptr;
    const Task* t = device_->find<Task>(task, Kind::task);
    const ThreadSpace* s = space ? device_->find<ThreadSpace>(space, Kind::thread_space) : nullptr;
    if (!t || (space && !s) || t->kernels.empty()) return KX_INVALID_ARGUMENT;
    // Checks the whole list before anything runs, so a bad kernel at the end does not leave the
    // earlier ones executed. A thread space must match each kernel's thread count exactly: 8 × 8
    // fits a count of 64 and no other.
    for (const KxKernel* k : t->kernels) {
        const Kernel* kernel = device_->find<Kernel>(k, Kind::kernel);
        if (!kernel || kernel->thread_count() == 0) return KX_INVALID_ARGUMENT;
        if (s && static_cast<uint64_t>(s->width) * s->height != kernel->thread_count()) return KX_INVALID_ARGUMENT;
    }
    for (const KxKernel* k : t->kernels) {
        const Kernel* kernel = device_->find<Kernel>(k, Kind::kernel);
        // Without a thread space, a kernel with 64 threads sees a space of 64 × 1, so x is the
        // thread number and y is 0.
        Launch launch(device_, kernel, s ? s->width : kernel->thread_count(), s ? s->height : 1);
        // A kernel's own failure, allocation failures included, stays here.
        try {
            // The first failure ends the task: later kernels do not run, no event is made, and
            // what earlier kernels wrote stays written.
            if (kernel->function()(launch) != 0) return KX_KERNEL_FAILED;
        } catch (...) {
            return KX_OUT_OF_MEMORY;
        }
    }
    return signal(event);
}

int Queue::DestroyEvent(KxEvent** event) { return device_->destroy(event, Kind::event); }

int Queue::EnqueueCopyCPUToGPU(KxSurface2D* surface, const uint8_t* memory, KxEvent** event)
{
    if (event) *event = nullptr;
    SurfaceObject* s = device_->find<SurfaceObject>(surface, Kind::surface);
    if (!s || !memory) return KX_INVALID_ARGUMENT;
    // Unlike WriteSurface, this copies the surface's full padded size, so the source rows must lie
    // at the surface's pitch. For NV12 at 100 × 5 the caller must supply 1024 bytes, not 800.
    std::memcpy(s->view.data, memory, s->view.size);
    return signal(event);
}

int Queue::EnqueueQuvo(KxQuvo* quvo, KxEvent** event)
{
    if (event) *event = nullptr;
    const Quvo* q = device_->find<Quvo>(quvo, Kind::quvo);
    if (!q) return KX_INVALID_ARGUMENT;
    // Runs with the settings as they stand now, so changing them after this call does not affect
    // the work.
    int result = q->run();
    if (result != KX_SUCCESS) return result;
    return signal(event);
}

}  // namespace kxrt

extern "C" __attribute__((visibility("default"))) int CreateKxDevice(KxDevice** device, uint32_t* version,
                                                                       uint32_t)
{
    if (!device) return KX_INVALID_ARGUMENT;
    *device = nullptr;
    kxrt::Device* made = new (std::nothrow) kxrt::Device();
    if (!made) return KX_OUT_OF_MEMORY;
    // The version is optional and is written only when a device was made.
    if (version) *version = KX_API_VERSION;
    *device = made;
    return KX_SUCCESS;
}

// Every object the device still holds goes with it.
extern "C" __attribute__((visibility("default"))) int DestroyKxDevice(KxDevice** device)
{
    if (!device) return KX_INVALID_ARGUMENT;
    // The pointer must come from CreateKxDevice, as the cast does not check its type. Deleting
    // null does nothing, so a second call on the cleared handle still succeeds.
    delete static_cast<kxrt::Device*>(*device);
    *device = nullptr;
    return KX_SUCCESS;
}
