// The panorama GPU program on the CPU runtime, driven as the GPU core drives
// it: projection, half-size gray, profiles and 1-D shift search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "foundation/kx_runtime.h"
#include "panorama/cylindrical_projection.h"
#include "panorama/pano_img.h"
#include "panorama/panorama_krd_program.h"

namespace {

// The amplitudes add up to 115, so values stay between 13 and 243 and fit a byte. The waves have
// different periods, which gives a shifted copy one clear best match, and any coordinates are
// allowed, so a shifted frame samples the same function.
double scene(double x, double y)
{
    return 128 + 40 * std::sin(x * 0.013) + 30 * std::sin(x * 0.047 + 1) + 20 * std::cos(y * 0.021) +
           15 * std::sin(y * 0.067 + 2) + 10 * std::sin((x + y) * 0.09);
}

// Holds the device and what the kernels work on. A test makes images or buffers, wraps them as
// surfaces to get their indexes, binds these and the plain values to a kernel, then calls run,
// which returns once the work is done. Surfaces and buffers lie over ordinary memory, so results
// are read straight from the image or block.
class PanoramaProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each step needs the one before it: the loaded context makes the device, and the device
        // makes the program, the queue and the sampler. Kernels take the sampler's index, not the
        // sampler.
        ASSERT_EQ(tez_krd_load(&ctx_), tez_success);
        uint32_t version = 0;
        ASSERT_EQ(ctx_.create_device(&device_, &version, 0), 0);
        ASSERT_GE(version, KX_API_VERSION);
        ASSERT_EQ(device_->LoadProgram(panorama_krd_program, panorama_krd_program_size, &program_, nullptr), 0);
        ASSERT_EQ(device_->CreateQueue(&queue_), 0);
        KxSamplerState state{2, 2, 3, 3, 3};
        ASSERT_EQ(device_->CreateSampler(&state, &sampler_), 0);
        ASSERT_EQ(sampler_->GetIndex(&sampler_index_), 0);
    }
    void TearDown() override
    {
        // Images go first, while the device still exists. The blocks under the buffers are freed
        // later, with the fixture's members, so they outlive the device. The check on the device
        // covers a SetUp that stopped early.
        for (PanoImg& img : images_) PanoImg_Destroy_KX(&img);
        if (device_) ctx_.destroy_device(&device_);
    }

    // A 4096-aligned record with the device's pitch, as the GPU core makes them.
    PanoImg* image(int w, int h, uint32_t format)
    {
        images_.emplace_back();
        PanoImg* img = &images_.back();
        // A stride of 0 leaves the pitch to the device. Gray images are made as NV12 too and
        // relabelled afterwards, so both kinds have the same pitch.
        EXPECT_EQ(PanoImg_CreateRef_KX(img, nullptr, w, h, 0, PANOIMG_FORMAT_NV12, device_), PANO_OK);
        img->format = format;
        return img;
    }
    // The format given here decides how the kernel sees the memory and need not be the image's
    // own. The second index, for reading through the sampler, is made only on request.
    KxIndex* surface(PanoImg* img, uint32_t format, KxIndex** sampler_surface = nullptr)
    {
        KxSurface2DUP* s = nullptr;
        KxIndex* index = nullptr;
        EXPECT_EQ(device_->CreateSurface2DUP(img->width, img->height, format, img->data, &s), 0);
        EXPECT_EQ(s->GetIndex(&index), 0);
        if (sampler_surface) {
            EXPECT_EQ(device_->CreateSamplerSurface2DUP(s, sampler_surface), 0);
        }
        return index;
    }
    KxIndex* buffer(size_t bytes, uint8_t** memory)
    {
        // aligned_alloc wants a size that is a multiple of the alignment, so 16 * 511 = 8176 bytes
        // become 8192. The buffer itself is declared with the exact size.
        blocks_.emplace_back(static_cast<uint8_t*>(std::aligned_alloc(4096, (bytes + 4095) / 4096 * 4096)), &std::free);
        *memory = blocks_.back().get();
        KxBufferUP* b = nullptr;
        KxIndex* index = nullptr;
        EXPECT_EQ(device_->CreateBufferUP(static_cast<uint32_t>(bytes), *memory, &b), 0);
        EXPECT_EQ(b->GetIndex(&index), 0);
        return index;
    }
    KxKernel* kernel(const char* name)
    {
        KxKernel* k = nullptr;
        EXPECT_EQ(device_->CreateKernel(program_, name, &k, nullptr), 0) << name;
        return k;
    }
    // With a thread space of w × h, or (numbered threads) with the thread
    // count and per-thread values already set.
    void run(KxKernel* k, uint32_t w, uint32_t h, bool with_space = true)
    {
        // Without a space, w and h are not used and the pointer stays null, so the caller must
        // have set the thread count.
        KxThreadSpace* space = nullptr;
        if (with_space) {
            ASSERT_EQ(device_->CreateThreadSpace(w, h, &space), 0);
            ASSERT_EQ(k->SetThreadCount(w * h), 0);
        }
        KxTask* task = nullptr;
        KxEvent* event = nullptr;
        ASSERT_EQ(device_->CreateTask(&task), 0);
        ASSERT_EQ(task->AddKernel(k), 0);
        ASSERT_EQ(queue_->Enqueue(task, &event, space), 0);
        // Results may be read from memory only after this wait.
        ASSERT_EQ(event->Wait(KX_WAIT_FOREVER), 0);
        queue_->DestroyEvent(&event);
        device_->DestroyTask(&task);
        device_->DestroyThreadSpace(&space);
    }
    // The size passed is that of the deduced type, so a call has to use the kernel's own type:
    // 1.0f / w goes in as 4 bytes, where a double would go in as 8.
    template <class T>
    static void arg(KxKernel* k, uint32_t i, T v)
    {
        ASSERT_EQ(k->SetKernelArg(i, sizeof v, &v), 0);
    }
    static void index_arg(KxKernel* k, uint32_t i, KxIndex* index) { ASSERT_EQ(k->SetKernelArg(i, 16, index), 0); }

    // Candidate with the smallest cost, as the core reads the results.
    static int best_candidate(const uint8_t* results, int count)
    {
        // Results are 16-byte records with the cost in the first 4 bytes. The strict comparison
        // keeps the earliest candidate on a tie, and -1 comes back when no cost is below 10000000.
        int best = -1;
        int32_t best_cost = 10000000;
        for (int k = 0; k < count; ++k) {
            int32_t cost;
            std::memcpy(&cost, results + 16 * k, 4);
            if (cost < best_cost) best_cost = cost, best = k;
        }
        return best;
    }

    tez_krd_context_t ctx_{};
    KxDevice* device_ = nullptr;
    KxProgram* program_ = nullptr;
    KxQueue* queue_ = nullptr;
    KxSampler* sampler_ = nullptr;
    KxIndex* sampler_index_ = nullptr;
    std::deque<PanoImg> images_;  // records stay in place as more are made
    std::vector<std::unique_ptr<uint8_t, decltype(&std::free)>> blocks_;
};

TEST_F(PanoramaProgram, HasItsSizeAndCreatesItsFiveKernels)
{
    EXPECT_EQ(panorama_krd_program_size, 177243u);
    for (const char* name : {"projectCylindrical_wo_precompute_loop", "resizeHalf_32", "generateHorProfile",
                             "generateVertProfile", "align1DBuffer"})
        kernel(name);
    KxKernel* unused = nullptr;
    // A name the program does not have is reported as not found.
    EXPECT_EQ(device_->CreateKernel(program_, "computeNCC", &unused, nullptr), KX_NOT_FOUND);
}

TEST_F(PanoramaProgram, ProjectionFollowsTheCpuCylinderAndHalvesExactly)
{
    const int w = 640, h = 480;
    PanoImg* work = image(w, h, PANOIMG_FORMAT_NV12);
    PanoImg* projected = image(w, h, PANOIMG_FORMAT_NV12);
    PanoImg* half = image(w / 2, h / 2, PANOIMG_FORMAT_GRAY);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) work->data[y * work->stride + x] = static_cast<uint8_t>(scene(x, y));
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w; x += 2) {
            work->data[(h + y) * work->stride + x] = 90;
            work->data[(h + y) * work->stride + x + 1] = 170;
        }
    KxIndex* in_sampler = nullptr;
    // The input is bound twice, once through the sampler and once as a plain surface.
    KxIndex* in = surface(work, KX_FORMAT_NV12, &in_sampler);
    KxIndex* out = surface(projected, KX_FORMAT_NV12);
    KxKernel* k = kernel("projectCylindrical_wo_precompute_loop");
    index_arg(k, 0, sampler_index_);
    index_arg(k, 1, in_sampler);
    index_arg(k, 2, in);
    index_arg(k, 3, out);
    // Sampling coordinates are normalised, so one pixel is 1 / w wide and 1 / h high.
    arg(k, 4, 1.0f / w);
    arg(k, 5, 1.0f / h);
    // The same cylinder as on the CPU: 640 / 32 = 20 gives 20 * 345 / 10 = 690 and 20 * 418 / 10 =
    // 836. The multiplication comes first to keep the fraction until the end.
    arg(k, 6, (w >> 5) * 345 / 10);
    arg(k, 7, (w >> 5) * 418 / 10);
    arg(k, 8, w >> 1);
    arg(k, 9, h >> 1);
    // One thread for each block of 16 × 16 pixels, here 40 × 30 threads.
    run(k, (w + 15) / 16, (h + 15) / 16);

    // The CPU projection of the same frame, through its maps.
    panorama_core_t core{};
    core.width = w;
    core.height = h;
    core.stride = work->stride;
    // The maps hold offsets into the source, so they must be built with the device's pitch. The
    // CPU output is packed at w.
    ASSERT_EQ(panorama_core_build_projection_maps(&core.maps, w, h, work->stride), PANO_OK);
    PanoImg cpu{};
    ASSERT_EQ(panorama_core_project_cylindrical(&core, work, &cpu), PANO_OK);
    double diff = 0;
    int worst = 0;
    // A border of 8 pixels is left out, and the mean below divides by the remaining 624 × 464
    // pixels.
    for (int y = 8; y < h - 8; ++y)
        for (int x = 8; x < w - 8; ++x) {
            int d = std::abs(projected->data[y * projected->stride + x] - cpu.data[y * w + x]);
            diff += d;
            worst = std::max(worst, d);
        }
    EXPECT_LT(diff / ((w - 16) * (h - 16)), 1.5);
    EXPECT_LE(worst, 12);
    EXPECT_EQ(projected->data[h * projected->stride + 100], 90);
    EXPECT_EQ(projected->data[h * projected->stride + 101], 170);
    PanoImg_Destroy(&cpu);
    panorama_core_free_projection_maps(&core.maps);

    // 2:1 gray reduction of the projected luma, through a format 28 surface
    // over the NV12 block (the same pitch for both formats).
    KxIndex* luma_sampler = nullptr;
    KxIndex* luma = surface(projected, KX_FORMAT_PLANE8, &luma_sampler);
    KxIndex* halved = surface(half, KX_FORMAT_PLANE8);
    KxKernel* r = kernel("resizeHalf_32");
    index_arg(r, 0, sampler_index_);
    index_arg(r, 1, luma_sampler);
    index_arg(r, 2, luma);
    index_arg(r, 3, halved);
    // One output pixel covers two source pixels, hence twice the normalised step.
    arg(r, 4, 2.0f / w);
    arg(r, 5, 2.0f / h);
    // One thread for each block of 8 × 4 output pixels, here 40 × 60 threads.
    run(r, (w / 2 + 7) / 8, (h / 2 + 3) / 4);
    for (int y = 0; y < h / 2; y += 7)
        for (int x = 0; x < w / 2; x += 5) {
            const uint8_t* p = projected->data + 2 * y * projected->stride + 2 * x;
            // The mean of 2 × 2 pixels rounded to nearest: 10, 11, 12 and 12 give (45 + 2) >> 2 =
            // 11. The steps 5 and 7 reach all positions within an 8 × 4 block.
            int mean = (p[0] + p[1] + p[projected->stride] + p[projected->stride + 1] + 2) >> 2;
            ASSERT_EQ(half->data[y * half->stride + x], mean) << x << "," << y;
        }
}

TEST_F(PanoramaProgram, ProfilesFindTheShiftBetweenTwoFrames)
{
    const int w = 1280, h = 720, dx = 200, dy = 6;
    PanoImg* prev = image(w, h, PANOIMG_FORMAT_NV12);
    PanoImg* cur = image(w, h, PANOIMG_FORMAT_NV12);
    // cur lies at (dx, dy) in prev.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            prev->data[y * prev->stride + x] = static_cast<uint8_t>(scene(x, y));
            cur->data[y * cur->stride + x] = static_cast<uint8_t>(scene(x + dx, y + dy));
        }
    KxIndex* ip = surface(prev, KX_FORMAT_NV12);
    KxIndex* ic = surface(cur, KX_FORMAT_NV12);

    // Horizontal: column profiles over the middle 60 % of the rows, then 511
    // candidates from 193 (a range of exactly 512 loses its first one).
    uint8_t *pp, *pc, *res;
    KxIndex* prof_prev = buffer(16 * w, &pp);
    KxIndex* prof_cur = buffer(16 * w, &pc);
    KxKernel* hor = kernel("generateHorProfile");
    for (auto [img, prof] : {std::pair{ip, prof_prev}, std::pair{ic, prof_cur}}) {
        index_arg(hor, 0, img);
        index_arg(hor, 1, prof);
        arg(hor, 2, h);
        // Row 144, so the middle 60 % is rows 144 to 575.
        arg(hor, 3, static_cast<int32_t>(h * 0.2f));
        // One thread for 24 columns, rounded up: 54 threads for 1280.
        run(hor, (w + 23) / 24, 1);
    }
    const int count = 511, start = 704 - 511;
    KxKernel* align = kernel("align1DBuffer");
    // The shift search's arguments as the core binds them, step 1.
    auto search = [&](KxIndex* a, KxIndex* b, uint8_t** results, int candidates, int first, int second,
                      int length, int entries) {
        KxIndex* out = buffer(16 * candidates, results);
        index_arg(align, 0, a);
        index_arg(align, 1, b);
        index_arg(align, 2, out);
        arg(align, 3, first);
        arg(align, 4, second);
        arg(align, 5, length);
        arg(align, 6, entries);
        arg(align, 7, 1);
        run(align, candidates, 1);
        return best_candidate(*results, candidates);
    };
    // The result is an index, so the first shift is added back: candidate 7 stands for 193 + 7 =
    // 200.
    EXPECT_EQ(search(prof_prev, prof_cur, &res, count, start, 0, w / 2, w) + start, dx);

    // Vertical: row profiles over the common columns, numbered threads with
    // their own argument 4, then 144 candidates from 144.
    uint8_t *vp, *vc, *vres;
    KxIndex* vprof_prev = buffer(16 * h, &vp);
    KxIndex* vprof_cur = buffer(16 * h, &vc);
    KxKernel* vert = kernel("generateVertProfile");
    // 0.9 * 720 = 648 rows at 24 rows a thread make 27 threads.
    const uint32_t threads = static_cast<uint32_t>(0.9f * h + 23) / 24;
    // prev starts at column 200 and cur at 0, both 1080 wide, so the two profiles sum the same
    // part of the scene.
    for (auto [img, prof, first] : {std::tuple{ip, vprof_prev, dx}, std::tuple{ic, vprof_cur, 0}}) {
        index_arg(vert, 0, img);
        index_arg(vert, 1, prof);
        arg(vert, 2, first);
        arg(vert, 3, w - dx);
        ASSERT_EQ(vert->SetThreadCount(threads), 0);
        for (uint32_t t = 0; t < threads; ++t) ASSERT_EQ(vert->SetThreadArg(t, 4, 4, &t), 0);
        run(vert, threads, 1, false);
    }
    const int vcount = 144, vstart = 144;
    // cur is read from entry 216 and prev from 144 + k, so candidate k stands for a shift of k -
    // 72, from -72 to 71, and the expected 6 is candidate 78. With 360 entries compared, the last
    // candidate ends at entry 646, within the 648 rows profiled.
    const int second = static_cast<int>(0.3f * h);
    EXPECT_EQ(vstart - second + search(vprof_prev, vprof_cur, &vres, vcount, vstart, second, h / 2, h), dy);
}

}  // namespace
