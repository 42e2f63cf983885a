// The pool size of the face detection trainer and evaluator (their --threads).
#ifndef TEZ_TOOLS_TRAIN_PARALLEL_H
#define TEZ_TOOLS_TRAIN_PARALLEL_H

#include "common/parallel.h"

namespace train {

inline int& thread_count() {
    static int n = 8;
    return n;
}

// Calls fn(i) for i in [0, n) on up to thread_count() threads.
template <class Fn>
void parallel_for(int n, Fn fn) {
    tez_tools::parallel_for(n, thread_count(), fn);
}

}  // namespace train

#endif
