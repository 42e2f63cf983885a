// The trainers' thread pool. Work is handed out by index, and every result
// lands in a slot of its own, so what a trainer computes never depends on the
// number of threads.
#ifndef TEZ_TOOLS_COMMON_PARALLEL_H
#define TEZ_TOOLS_COMMON_PARALLEL_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace tez_tools {

// Calls fn(i) for every i in [0, n) on up to `threads` threads (the caller's
// among them), each taking the next index as it becomes free.
template <class Fn>
void parallel_for(int n, int threads, Fn fn)
{
    std::atomic<int> next{0};
    auto work = [&] {
        for (int i; (i = next.fetch_add(1)) < n;) fn(i);
    };
    const int t = std::min(std::max(threads, 1), n);
    std::vector<std::thread> pool;
    for (int k = 1; k < t; ++k) pool.emplace_back(work);
    work();
    for (auto& th : pool) th.join();
}

// Calls fn(begin, end) on `threads` consecutive ranges that cover [0, n).
template <class Fn>
void parallel_ranges(size_t n, int threads, Fn fn)
{
    const size_t t = size_t(std::max(threads, 1)), chunk = (n + t - 1) / t;
    parallel_for(int(t), int(t), [&](int k) {
        const size_t b = size_t(k) * chunk, e = std::min(n, b + chunk);
        if (b < e) fn(b, e);
    });
}

}  // namespace tez_tools

#endif
