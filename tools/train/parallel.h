// A fixed pool size keeps the share of the machine bounded; results never
// depend on how the work is split, so training stays deterministic.
#ifndef TEZ_TOOLS_TRAIN_PARALLEL_H
#define TEZ_TOOLS_TRAIN_PARALLEL_H

#include <atomic>
#include <thread>
#include <vector>

namespace train {

inline int& thread_count() {
    static int n = 8;
    return n;
}

// Calls fn(i) for i in [0, n) on up to thread_count() threads.
template <class Fn>
void parallel_for(int n, Fn fn) {
    std::atomic<int> next{0};
    auto work = [&] {
        for (int i; (i = next.fetch_add(1)) < n;) fn(i);
    };
    const int t = std::min(thread_count(), n);
    std::vector<std::thread> pool;
    for (int k = 1; k < t; ++k) pool.emplace_back(work);
    work();
    for (auto& th : pool) th.join();
}

}  // namespace train

#endif
