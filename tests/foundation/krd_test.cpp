// The GPU runtime loader and the runtime's behaviour that the GPU paths rely
// on, through the CPU runtime module that the build places beside the tests.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/kx_runtime.h"
#include "foundation/tez_krd.h"
#include "test_util.h"
#include "support/kxpg_writer.h"

namespace {

std::string load_failure(const char* err, int line)
{
    return std::string("TEZ_EXCEPTION(") + err + ")  @ tez_krd_load():" + std::to_string(line);
}

// The build puts the runtime modules beside the test program.
std::string beside_test(const char* name)
{
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return name;
    std::string path(exe, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + name;
}

bool module_is_loaded(const char* name)
{
    void* handle = dlopen(beside_test(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

tez_krd_context_t junk_context()
{
    tez_krd_context_t ctx;
    std::memset(&ctx, 0x5A, sizeof ctx);
    ctx.library = nullptr;  // a stale handle would be freed; only the entries are junk
    return ctx;
}

void expect_zeroed(const tez_krd_context_t& ctx)
{
    EXPECT_EQ(ctx.library, nullptr);
    EXPECT_EQ(ctx.create_device, nullptr);
    EXPECT_EQ(ctx.destroy_device, nullptr);
}

TEST(KrdLoader, NullRecordIsRefusedOnLine52)
{
    tez_test::LogCapture capture;
    EXPECT_EQ(tez_krd_load(nullptr), tez_err_invalid_argument);
    EXPECT_TRUE(capture.has_error(load_failure("tez_err_invalid_argument", 52)));
}

TEST(KrdLoader, MissingRuntimeIsNotSupportedOnLine57AndLeavesTheRecordZeroed)
{
    tez_test::LogCapture capture;
    tez_krd_context_t ctx = junk_context();
    EXPECT_EQ(tez_krd_load_library(&ctx, "kxrt64-missing.dll"), tez_err_not_supported);
    EXPECT_TRUE(capture.has_error(load_failure("tez_err_not_supported", 57)));
    expect_zeroed(ctx);
}

TEST(KrdLoader, RuntimeWithoutAnEntryIsNotSupportedOnLine63AndFreed)
{
    for (const char* name : {"kxrt64-no-destroy.dll", "kxrt64-no-create.dll"}) {
        tez_test::LogCapture capture;
        tez_krd_context_t ctx = junk_context();
        EXPECT_EQ(tez_krd_load_library(&ctx, name), tez_err_not_supported) << name;
        EXPECT_TRUE(capture.has_error(load_failure("tez_err_not_supported", 63))) << name;
        ASSERT_EQ(capture.errors().size(), 1u);
        expect_zeroed(ctx);
        EXPECT_FALSE(module_is_loaded(name)) << name;
    }
    // The check itself sees a module that is loaded.
    void* held = dlopen(beside_test("kxrt64-no-create.dll").c_str(), RTLD_NOW);
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(module_is_loaded("kxrt64-no-create.dll"));
    dlclose(held);
}

TEST(KrdLoader, LoadsTheRuntimeByNameAndUnloadZeroesTheRecord)
{
    tez_krd_context_t ctx{};
    ASSERT_EQ(tez_krd_load(&ctx), tez_success);
    ASSERT_NE(ctx.library, nullptr);
    ASSERT_NE(ctx.create_device, nullptr);
    ASSERT_NE(ctx.destroy_device, nullptr);
    KxDevice* device = nullptr;
    uint32_t version = 0;
    ASSERT_EQ(ctx.create_device(&device, &version, 0), 0);
    EXPECT_GE(version, KX_API_VERSION);
    ctx.destroy_device(&device);
    EXPECT_EQ(device, nullptr);
    tez_krd_unload(&ctx);
    expect_zeroed(ctx);
    tez_krd_unload(&ctx);  // a zeroed record: nothing to do
    tez_krd_unload(nullptr);
}

// The virtual slot of a member function, from its Itanium ABI pointer form
// (1 + the byte offset into the virtual table).
template <class F>
long slot_of(F f)
{
    uintptr_t raw = 0;
    std::memcpy(&raw, &f, sizeof raw);
    return static_cast<long>((raw - 1) / sizeof(void*));
}

TEST(KxInterface, OperationsSitInTheirSlots)
{
    EXPECT_EQ(slot_of(&KxDevice::CreateSurface2D), 4);
    EXPECT_EQ(slot_of(&KxDevice::DestroySurface2D), 7);
    EXPECT_EQ(slot_of(&KxDevice::CreateQueue), 9);
    EXPECT_EQ(slot_of(&KxDevice::LoadProgram), 10);
    EXPECT_EQ(slot_of(&KxDevice::CreateKernel), 12);
    EXPECT_EQ(slot_of(&KxDevice::DestroyThreadSpace), 17);
    EXPECT_EQ(slot_of(&KxDevice::GetCapability), 20);
    EXPECT_EQ(slot_of(&KxDevice::CreateThreadSpace), 25);
    EXPECT_EQ(slot_of(&KxDevice::DestroySurface2DUP), 30);
    EXPECT_EQ(slot_of(&KxDevice::CreateSamplerSurface2D), 44);
    EXPECT_EQ(slot_of(&KxDevice::CreateQuvo), 51);
    EXPECT_EQ(slot_of(&KxDevice::CreateSamplerSurface2DUP), 56);
    EXPECT_EQ(slot_of(&KxQueue::EnqueueCopyCPUToGPU), 3);
    EXPECT_EQ(slot_of(&KxQueue::EnqueueQuvo), 13);
    EXPECT_EQ(slot_of(&KxKernel::SetThreadArg), 2);
    EXPECT_EQ(slot_of(&KxEvent::Wait), 2);
    EXPECT_EQ(slot_of(&KxSurface2D::WriteSurface), 3);
    EXPECT_EQ(slot_of(&KxQuvo::SetOutputSurface), 11);
    EXPECT_EQ(slot_of(&KxQuvo::SetExtraSurfaceB), 15);
}

// 4096-aligned user memory that stays the test's.
struct UserBlock {
    explicit UserBlock(size_t bytes) : data(static_cast<uint8_t*>(aligned_alloc(4096, (bytes + 4095) / 4096 * 4096)))
    {
        std::memset(data, 0, bytes);
    }
    ~UserBlock() { free(data); }
    uint32_t word(size_t i) const
    {
        uint32_t v;
        std::memcpy(&v, data + 4 * i, 4);
        return v;
    }
    uint8_t* data;
};

class KxRuntime : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(tez_krd_load(&ctx_), tez_success);
        uint32_t version = 0;
        ASSERT_EQ(ctx_.create_device(&device_, &version, 0), 0);
        ASSERT_EQ(device_->CreateQueue(&queue_), 0);
        blob_ = kxpg::build_container(
            {"kxrt_selftest_fill", "kxrt_selftest_scale", "kxrt_selftest_copy", "listed_but_not_registered"});
        ASSERT_EQ(device_->LoadProgram(blob_.data(), static_cast<uint32_t>(blob_.size()), &program_, nullptr), 0);
    }
    void TearDown() override
    {
        if (device_) ctx_.destroy_device(&device_);
    }

    KxKernel* kernel(const char* name, uint32_t threads)
    {
        KxKernel* k = nullptr;
        EXPECT_EQ(device_->CreateKernel(program_, name, &k, nullptr), 0) << name;
        if (k) {
            EXPECT_EQ(k->SetThreadCount(threads), 0);
        }
        return k;
    }
    KxIndex* buffer_index(UserBlock& block, uint32_t bytes)
    {
        KxBufferUP* buffer = nullptr;
        KxIndex* index = nullptr;
        EXPECT_EQ(device_->CreateBufferUP(bytes, block.data, &buffer), 0);
        if (buffer) {
            EXPECT_EQ(buffer->GetIndex(&index), 0);
        }
        return index;
    }
    // Runs one kernel as one task; returns the enqueue's result.
    int run(KxKernel* k, const KxThreadSpace* space, KxEvent** event)
    {
        KxTask* task = nullptr;
        EXPECT_EQ(device_->CreateTask(&task), 0);
        EXPECT_EQ(task->AddKernel(k), 0);
        int result = queue_->Enqueue(task, event, space);
        device_->DestroyTask(&task);
        return result;
    }

    tez_krd_context_t ctx_{};
    KxDevice* device_ = nullptr;
    KxQueue* queue_ = nullptr;
    KxProgram* program_ = nullptr;
    std::vector<uint8_t> blob_;
};

TEST_F(KxRuntime, DestroyLeavesThePointerNullAndMayBeRepeated)
{
    KxKernel* k = kernel("kxrt_selftest_fill", 1);
    KxSamplerState state{2, 2, 3, 3, 3};
    KxSampler* sampler = nullptr;
    KxThreadSpace* space = nullptr;
    KxTask* task = nullptr;
    KxSurface2D* surface = nullptr;
    KxQuvo* quvo = nullptr;
    ASSERT_EQ(device_->CreateSampler(&state, &sampler), 0);
    ASSERT_EQ(device_->CreateThreadSpace(4, 2, &space), 0);
    ASSERT_EQ(device_->CreateTask(&task), 0);
    ASSERT_EQ(device_->CreateSurface2D(8, 8, KX_FORMAT_NV12, &surface), 0);
    ASSERT_EQ(device_->CreateQuvo(&quvo), 0);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(device_->DestroyKernel(&k), 0);
        EXPECT_EQ(device_->DestroySampler(&sampler), 0);
        EXPECT_EQ(device_->DestroyThreadSpace(&space), 0);
        EXPECT_EQ(device_->DestroyTask(&task), 0);
        EXPECT_EQ(device_->DestroySurface2D(&surface), 0);
        EXPECT_EQ(device_->DestroyQuvo(&quvo), 0);
        EXPECT_EQ(device_->DestroyProgram(&program_), 0);
        EXPECT_TRUE(!k && !sampler && !space && !task && !surface && !quvo && !program_);
    }
    ctx_.destroy_device(&device_);
    EXPECT_EQ(device_, nullptr);
}

TEST_F(KxRuntime, QueueRunsWorkInSubmissionOrderWithoutWaits)
{
    const uint32_t n = 64;
    UserBlock a(4 * n), b(4 * n);
    KxIndex* ia = buffer_index(a, 4 * n);
    KxIndex* ib = buffer_index(b, 4 * n);
    KxKernel* fill = kernel("kxrt_selftest_fill", n);
    KxKernel* scale = kernel("kxrt_selftest_scale", n);
    uint32_t base = 5, factor = 3;
    ASSERT_EQ(fill->SetKernelArg(0, sizeof(KxIndex), ia), 0);
    ASSERT_EQ(fill->SetKernelArg(1, 4, &base), 0);
    ASSERT_EQ(scale->SetKernelArg(0, sizeof(KxIndex), ia), 0);
    ASSERT_EQ(scale->SetKernelArg(1, sizeof(KxIndex), ib), 0);
    ASSERT_EQ(scale->SetKernelArg(2, 4, &factor), 0);
    KxEvent *first = nullptr, *second = nullptr;
    ASSERT_EQ(run(fill, nullptr, &first), 0);
    ASSERT_EQ(queue_->DestroyEvent(&first), 0);  // does not cancel the work
    EXPECT_EQ(first, nullptr);
    ASSERT_EQ(run(scale, nullptr, &second), 0);
    ASSERT_EQ(second->Wait(KX_WAIT_FOREVER), 0);
    for (uint32_t t = 0; t < n; ++t) ASSERT_EQ(b.word(t), 3 * (5 + t)) << t;
    EXPECT_EQ(queue_->DestroyEvent(&second), 0);
}

TEST_F(KxRuntime, ThreadsWithoutSpaceAreNumberedFromZeroAndSeeTheirOwnArguments)
{
    const uint32_t n = 5;
    UserBlock a(4 * n);
    KxIndex* ia = buffer_index(a, 4 * n);
    KxKernel* fill = kernel("kxrt_selftest_fill", n);
    uint32_t base = 100, own = 7;
    ASSERT_EQ(fill->SetKernelArg(0, sizeof(KxIndex), ia), 0);
    ASSERT_EQ(fill->SetKernelArg(1, 4, &base), 0);
    ASSERT_EQ(fill->SetThreadArg(3, 2, 4, &own), 0);
    EXPECT_NE(fill->SetThreadArg(n, 2, 4, &own), 0);  // no such thread
    KxEvent* event = nullptr;
    ASSERT_EQ(run(fill, nullptr, &event), 0);
    EXPECT_EQ(event->Wait(KX_WAIT_FOREVER), 0);
    const uint32_t expected[n] = {100, 101, 102, 7, 104};
    for (uint32_t t = 0; t < n; ++t) EXPECT_EQ(a.word(t), expected[t]) << t;
}

TEST_F(KxRuntime, ThreadCountMustMatchTheThreadSpace)
{
    UserBlock a(4 * 8);
    KxKernel* fill = kernel("kxrt_selftest_fill", 8);
    uint32_t base = 0;
    fill->SetKernelArg(0, sizeof(KxIndex), buffer_index(a, 32));
    fill->SetKernelArg(1, 4, &base);
    KxThreadSpace *matching = nullptr, *other = nullptr;
    ASSERT_EQ(device_->CreateThreadSpace(4, 2, &matching), 0);
    ASSERT_EQ(device_->CreateThreadSpace(3, 2, &other), 0);
    KxEvent* event = nullptr;
    EXPECT_EQ(run(fill, matching, &event), 0);
    EXPECT_EQ(a.word(7), 7u);
    EXPECT_NE(run(fill, other, &event), 0);
    EXPECT_EQ(event, nullptr);
}

TEST_F(KxRuntime, IndexIsSixteenBytesAndAStaleOneIsRefused)
{
    UserBlock a(64);
    KxBufferUP* buffer = nullptr;
    KxIndex *index = nullptr, *again = nullptr;
    ASSERT_EQ(device_->CreateBufferUP(64, a.data, &buffer), 0);
    ASSERT_EQ(buffer->GetIndex(&index), 0);
    ASSERT_EQ(buffer->GetIndex(&again), 0);
    EXPECT_EQ(index, again);
    static_assert(sizeof(KxIndex) == 16, "16-byte index");
    KxKernel* fill = kernel("kxrt_selftest_fill", 4);
    uint32_t base = 1;
    EXPECT_NE(fill->SetKernelArg(0, 0, index), 0);
    ASSERT_EQ(fill->SetKernelArg(0, sizeof(KxIndex), index), 0);  // the bytes are copied
    ASSERT_EQ(fill->SetKernelArg(1, 4, &base), 0);
    KxEvent* event = nullptr;
    ASSERT_EQ(run(fill, nullptr, &event), 0);
    ASSERT_EQ(device_->DestroyBufferUP(&buffer), 0);
    EXPECT_EQ(run(fill, nullptr, &event), KX_KERNEL_FAILED);
}

TEST_F(KxRuntime, UserMemoryIsAlignedAndUsesTheReportedPitch)
{
    const uint32_t w = 100, h = 50;
    uint32_t pitch = 0, size = 0;
    ASSERT_EQ(device_->GetSurface2DInfo(w, h, KX_FORMAT_NV12, &pitch, &size), 0);
    EXPECT_GE(pitch, w);
    EXPECT_EQ(size, pitch * (h + h / 2));
    uint32_t gray_pitch = 0, gray_size = 0;
    ASSERT_EQ(device_->GetSurface2DInfo(w, h, KX_FORMAT_PLANE8, &gray_pitch, &gray_size), 0);
    EXPECT_EQ(gray_size, gray_pitch * h);
    EXPECT_NE(device_->GetSurface2DInfo(w, h, 12345, &pitch, &size), 0);
    EXPECT_NE(device_->GetSurface2DInfo(0, h, KX_FORMAT_NV12, &pitch, &size), 0);

    UserBlock src(size);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) src.data[y * pitch + x] = static_cast<uint8_t>(x + 3 * y);
    KxSurface2DUP* up = nullptr;
    EXPECT_NE(device_->CreateSurface2DUP(w, h, KX_FORMAT_NV12, src.data + 64, &up), 0);  // not 4096-aligned
    EXPECT_EQ(up, nullptr);
    ASSERT_EQ(device_->CreateSurface2DUP(w, h, KX_FORMAT_NV12, src.data, &up), 0);
    KxSurface2D* dst = nullptr;
    ASSERT_EQ(device_->CreateSurface2D(w, h, KX_FORMAT_NV12, &dst), 0);
    KxIndex *isrc = nullptr, *idst = nullptr;
    ASSERT_EQ(device_->CreateSamplerSurface2DUP(up, &isrc), 0);
    ASSERT_EQ(dst->GetIndex(&idst), 0);
    KxKernel* copy = kernel("kxrt_selftest_copy", w * h);
    copy->SetKernelArg(0, sizeof(KxIndex), isrc);
    copy->SetKernelArg(1, sizeof(KxIndex), idst);
    KxThreadSpace* space = nullptr;
    ASSERT_EQ(device_->CreateThreadSpace(w, h, &space), 0);
    KxEvent* event = nullptr;
    ASSERT_EQ(run(copy, space, &event), 0);
    ASSERT_EQ(event->Wait(KX_WAIT_FOREVER), 0);
    // Read back packed at the width: luma rows, then the chroma rows.
    std::vector<uint8_t> packed(w * (h + h / 2), 0xEE);
    ASSERT_EQ(dst->ReadSurface(packed.data(), nullptr, KX_WHOLE_SURFACE), 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) ASSERT_EQ(packed[y * w + x], static_cast<uint8_t>(x + 3 * y + 1));
    EXPECT_EQ(packed[h * w], 0);  // the chroma plane was never written
}

TEST_F(KxRuntime, SurfacesTakeHostDataPackedOrPitched)
{
    const uint32_t w = 10, h = 4;
    KxSurface2D* surface = nullptr;
    ASSERT_EQ(device_->CreateSurface2D(w, h, KX_FORMAT_PLANE8, &surface), 0);
    std::vector<uint8_t> in(w * h), out(w * h);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(surface->WriteSurface(in.data(), nullptr, KX_WHOLE_SURFACE), 0);
    ASSERT_EQ(surface->ReadSurface(out.data(), nullptr, KX_WHOLE_SURFACE), 0);
    EXPECT_EQ(in, out);
    EXPECT_NE(surface->ReadSurface(out.data(), nullptr, w * h - 1), 0);  // too small for the surface

    uint32_t pitch = 0, size = 0;
    ASSERT_EQ(device_->GetSurface2DInfo(w, h, KX_FORMAT_PLANE8, &pitch, &size), 0);
    std::vector<uint8_t> pitched(size, 0);
    pitched[pitch] = 42;  // row 1, column 0
    KxEvent* event = nullptr;
    ASSERT_EQ(queue_->EnqueueCopyCPUToGPU(surface, pitched.data(), &event), 0);
    ASSERT_EQ(event->Wait(KX_WAIT_FOREVER), 0);
    ASSERT_EQ(surface->ReadSurface(out.data(), nullptr, KX_WHOLE_SURFACE), 0);
    EXPECT_EQ(out[w], 42);
}

TEST_F(KxRuntime, QuvoOutputIsReadableRightAfterTheEnqueue)
{
    const uint32_t w = 16, h = 8;
    KxSurface2D *in = nullptr, *out = nullptr;
    KxQuvo* quvo = nullptr;
    ASSERT_EQ(device_->CreateSurface2D(w, h, KX_FORMAT_NV12, &in), 0);
    ASSERT_EQ(device_->CreateSurface2D(w, h, KX_FORMAT_NV12, &out), 0);
    ASSERT_EQ(device_->CreateQuvo(&quvo), 0);
    std::vector<uint8_t> frame(w * h * 3 / 2), result(frame.size());
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(quvo->SetInputSurface(in), 0);
    ASSERT_EQ(quvo->SetOutputSurface(out), 0);
    ASSERT_EQ(in->WriteSurface(frame.data(), nullptr, KX_WHOLE_SURFACE), 0);
    KxEvent* event = nullptr;
    ASSERT_EQ(queue_->EnqueueQuvo(quvo, &event), 0);
    ASSERT_EQ(out->ReadSurface(result.data(), nullptr, KX_WHOLE_SURFACE), 0);
    EXPECT_EQ(result, frame);
    ASSERT_EQ(device_->DestroySurface2D(&out), 0);
    EXPECT_NE(queue_->EnqueueQuvo(quvo, &event), 0);  // its output surface is gone
}

TEST_F(KxRuntime, KernelsAreCreatedByProgramNameOnly)
{
    KxKernel* k = nullptr;
    EXPECT_EQ(device_->CreateKernel(program_, "listed_but_not_registered", &k, nullptr), KX_NOT_FOUND);
    EXPECT_EQ(device_->CreateKernel(program_, "kxrt_selftest_other", &k, nullptr), KX_NOT_FOUND);
    EXPECT_EQ(k, nullptr);
    uint64_t bytes = 4;
    uint32_t mhz = 0;
    EXPECT_EQ(device_->GetCapability(KX_CAP_CURRENT_GPU_FREQUENCY, &bytes, &mhz), 0);
    EXPECT_GT(mhz, 0u);
}

TEST_F(KxRuntime, MalformedProgramsAreRefused)
{
    auto with = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> b = blob_;
        b[at] = value;
        return b;
    };
    // The first kernel's body offset sits after its name.
    const size_t first_body = 8 + 1 + std::strlen("kxrt_selftest_fill");
    const std::vector<std::vector<uint8_t>> bad = {
        with(0, 'X'), with(4, 2), with(5, 0), with(6, 0xFF), with(first_body + 3, 0x7F),
        std::vector<uint8_t>(blob_.begin(), blob_.begin() + 7),
        std::vector<uint8_t>(blob_.begin(), blob_.begin() + 40),
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        KxProgram* program = nullptr;
        EXPECT_EQ(device_->LoadProgram(bad[i].data(), static_cast<uint32_t>(bad[i].size()), &program, nullptr),
                  KX_INVALID_PROGRAM)
            << i;
        EXPECT_EQ(program, nullptr);
    }
}

}  // namespace
