// The GPU media-compute runtime as the GPU paths see it: objects reached only
// through their virtual operations, in the runtime's slot order (the unnamed
// slots are kept as placeholders so that every named operation sits in its
// slot). Every operation returns 0 on success; a destroy takes the address of
// the caller's pointer and leaves it null, so it may be repeated.
#ifndef TEZ_FOUNDATION_KX_RUNTIME_H
#define TEZ_FOUNDATION_KX_RUNTIME_H

#include <stdint.h>

// The interface types are shared between this library and the runtime module,
// so their type information must be the same in both.
#define KX_INTERFACE __attribute__((visibility("default")))

#define KX_API_VERSION 100u

#define KX_FORMAT_NV12 0x3231564Eu       // FourCC "NV12"
#define KX_FORMAT_PLANE8 28u             // one 8-bit plane
#define KX_FORMAT_PACKED8 41u            // byte rows, width counted in bytes
#define KX_FORMAT_INTERMEDIATE 81u       // GPU-only scratch, never touched by the host

#define KX_CAP_CURRENT_GPU_FREQUENCY 22u // u32, MHz

#define KX_WAIT_FOREVER 0xFFFFFFFFu
#define KX_WHOLE_SURFACE 0xFFFFFFFFFFFFFFFFull

// Results of the runtime (0 is success).
#define KX_SUCCESS 0
#define KX_FAILURE (-1)
#define KX_INVALID_ARGUMENT (-2)
#define KX_OUT_OF_MEMORY (-3)
#define KX_NOT_FOUND (-4)
#define KX_INVALID_PROGRAM (-5)
#define KX_KERNEL_FAILED (-6)
#define KX_NOT_SUPPORTED (-7)

// Always 2, 2, 3, 3, 3 for the library's kernels.
struct KxSamplerState {
    uint32_t filter;
    uint32_t address_u;
    uint32_t address_v;
    uint32_t address_w;
    uint32_t reserved;
};

// The opaque 16 bytes that a kernel's object argument points to.
struct KxIndex {
    uint8_t bytes[16];
};

struct KxEvent;
struct KxKernel;
struct KxTask;
struct KxSurface2D;
struct KxSurface2DUP;
struct KxBufferUP;
struct KxSampler;
struct KxQuvo;

// Objects without operations of their own: handed back to the device.
struct KX_INTERFACE KxProgram {
protected:
    KxProgram() = default;
    ~KxProgram() = default;
};

struct KX_INTERFACE KxThreadSpace {
protected:
    KxThreadSpace() = default;
    ~KxThreadSpace() = default;
};

struct KX_INTERFACE KxEvent {
    virtual int Reserved0() = 0;
    virtual int Reserved1() = 0;
    virtual int Wait(uint32_t timeout_ms) = 0;  // 2
protected:
    KxEvent() = default;
    ~KxEvent() = default;
};

struct KX_INTERFACE KxKernel {
    virtual int SetThreadCount(uint32_t count) = 0;                                            // 0
    virtual int SetKernelArg(uint32_t index, uint32_t bytes, const void* value) = 0;           // 1
    virtual int SetThreadArg(uint32_t thread, uint32_t index, uint32_t bytes, const void* value) = 0;  // 2
protected:
    KxKernel() = default;
    ~KxKernel() = default;
};

struct KX_INTERFACE KxTask {
    virtual int AddKernel(KxKernel* kernel) = 0;  // 0
    virtual int Reset() = 0;                      // 1
protected:
    KxTask() = default;
    ~KxTask() = default;
};

struct KX_INTERFACE KxSurface2D {
    virtual int GetIndex(KxIndex** index) = 0;                                    // 0
    virtual int Reserved1() = 0;
    // Surface contents to or from host rows of the surface's width in bytes
    // (packed, no pitch); `size` all ones means the whole surface.
    virtual int ReadSurface(uint8_t* memory, KxEvent* event, uint64_t size) = 0;         // 2
    virtual int WriteSurface(const uint8_t* memory, KxEvent* event, uint64_t size) = 0;  // 3
protected:
    KxSurface2D() = default;
    ~KxSurface2D() = default;
};

struct KX_INTERFACE KxSurface2DUP {
    virtual int GetIndex(KxIndex** index) = 0;  // 0
protected:
    KxSurface2DUP() = default;
    ~KxSurface2DUP() = default;
};

struct KX_INTERFACE KxBufferUP {
    virtual int GetIndex(KxIndex** index) = 0;  // 0
protected:
    KxBufferUP() = default;
    ~KxBufferUP() = default;
};

struct KX_INTERFACE KxSampler {
    virtual int GetIndex(KxIndex** index) = 0;  // 0
protected:
    KxSampler() = default;
    ~KxSampler() = default;
};

struct KX_INTERFACE KxQuvo {
    virtual int SetState(const void* state) = 0;             // 0
    virtual int SetInputSurface(KxSurface2D* surface) = 0;   // 1
    virtual int SetControlA(uint32_t value) = 0;             // 2
    virtual int Reserved3() = 0;
    virtual int Reserved4() = 0;
    virtual int SetExtraSurfaceA(KxSurface2D* surface) = 0;  // 5
    virtual int SetControlB(uint32_t value) = 0;             // 6
    virtual int Reserved7() = 0;
    virtual int Reserved8() = 0;
    virtual int Reserved9() = 0;
    virtual int Reserved10() = 0;
    virtual int SetOutputSurface(KxSurface2D* surface) = 0;  // 11
    virtual int SetControlC(uint32_t value) = 0;             // 12
    virtual int Reserved13() = 0;
    virtual int Reserved14() = 0;
    virtual int SetExtraSurfaceB(KxSurface2D* surface) = 0;  // 15
protected:
    KxQuvo() = default;
    ~KxQuvo() = default;
};

// Work runs in submission order; an event is signalled when its work is done.
struct KX_INTERFACE KxQueue {
    virtual int Enqueue(KxTask* task, KxEvent** event, const KxThreadSpace* space) = 0;    // 0
    virtual int DestroyEvent(KxEvent** event) = 0;                                         // 1
    virtual int Reserved2() = 0;
    // Copies the surface's whole pitched block from host memory.
    virtual int EnqueueCopyCPUToGPU(KxSurface2D* surface, const uint8_t* memory, KxEvent** event) = 0;  // 3
    virtual int Reserved4() = 0;
    virtual int Reserved5() = 0;
    virtual int Reserved6() = 0;
    virtual int Reserved7() = 0;
    virtual int Reserved8() = 0;
    virtual int Reserved9() = 0;
    virtual int Reserved10() = 0;
    virtual int Reserved11() = 0;
    virtual int Reserved12() = 0;
    virtual int EnqueueQuvo(KxQuvo* quvo, KxEvent** event) = 0;  // 13
protected:
    KxQueue() = default;
    ~KxQueue() = default;
};

struct KX_INTERFACE KxDevice {
    virtual int Reserved0() = 0;
    virtual int Reserved1() = 0;
    virtual int Reserved2() = 0;
    virtual int Reserved3() = 0;
    virtual int CreateSurface2D(uint32_t width, uint32_t height, uint32_t format, KxSurface2D** out) = 0;  // 4
    virtual int Reserved5() = 0;
    virtual int Reserved6() = 0;
    virtual int DestroySurface2D(KxSurface2D** surface) = 0;  // 7
    virtual int Reserved8() = 0;
    virtual int CreateQueue(KxQueue** out) = 0;  // 9
    virtual int LoadProgram(const void* blob, uint32_t size, KxProgram** out, const char* options) = 0;  // 10
    virtual int Reserved11() = 0;
    virtual int CreateKernel(KxProgram* program, const char* name, KxKernel** out, const char* options) = 0;  // 12
    virtual int CreateSampler(const KxSamplerState* state, KxSampler** out) = 0;  // 13
    virtual int DestroyKernel(KxKernel** kernel) = 0;                // 14
    virtual int DestroySampler(KxSampler** sampler) = 0;             // 15
    virtual int DestroyProgram(KxProgram** program) = 0;             // 16
    virtual int DestroyThreadSpace(KxThreadSpace** space) = 0;       // 17
    virtual int CreateTask(KxTask** out) = 0;                        // 18
    virtual int DestroyTask(KxTask** task) = 0;                      // 19
    virtual int GetCapability(uint32_t id, uint64_t* size, void* value) = 0;  // 20
    virtual int Reserved21() = 0;
    virtual int Reserved22() = 0;
    virtual int Reserved23() = 0;
    virtual int Reserved24() = 0;
    virtual int CreateThreadSpace(uint32_t width, uint32_t height, KxThreadSpace** out) = 0;  // 25
    virtual int CreateBufferUP(uint32_t bytes, void* memory, KxBufferUP** out) = 0;          // 26
    virtual int DestroyBufferUP(KxBufferUP** buffer) = 0;                                    // 27
    virtual int GetSurface2DInfo(uint32_t width, uint32_t height, uint32_t format, uint32_t* pitch,
                                 uint32_t* size) = 0;  // 28
    virtual int CreateSurface2DUP(uint32_t width, uint32_t height, uint32_t format, void* memory,
                                  KxSurface2DUP** out) = 0;  // 29
    virtual int DestroySurface2DUP(KxSurface2DUP** surface) = 0;  // 30
    virtual int Reserved31() = 0;
    virtual int Reserved32() = 0;
    virtual int Reserved33() = 0;
    virtual int Reserved34() = 0;
    virtual int Reserved35() = 0;
    virtual int Reserved36() = 0;
    virtual int Reserved37() = 0;
    virtual int Reserved38() = 0;
    virtual int Reserved39() = 0;
    virtual int Reserved40() = 0;
    virtual int Reserved41() = 0;
    virtual int Reserved42() = 0;
    virtual int Reserved43() = 0;
    virtual int CreateSamplerSurface2D(KxSurface2D* surface, KxIndex** out) = 0;  // 44
    virtual int Reserved45() = 0;
    virtual int Reserved46() = 0;
    virtual int Reserved47() = 0;
    virtual int Reserved48() = 0;
    virtual int Reserved49() = 0;
    virtual int Reserved50() = 0;
    virtual int CreateQuvo(KxQuvo** out) = 0;    // 51
    virtual int DestroyQuvo(KxQuvo** quvo) = 0;  // 52
    virtual int Reserved53() = 0;
    virtual int Reserved54() = 0;
    virtual int Reserved55() = 0;
    virtual int CreateSamplerSurface2DUP(KxSurface2DUP* surface, KxIndex** out) = 0;  // 56
protected:
    KxDevice() = default;
    ~KxDevice() = default;
};

// The runtime module's two entries (the loader's tez_krd_create_device_fn and
// tez_krd_destroy_device_fn).
#define KX_ENTRY_CREATE_DEVICE "CreateKxDevice"
#define KX_ENTRY_DESTROY_DEVICE "DestroyKxDevice"

#endif
