// The validation split that tez-train-ffd and tez-eval-ffd must agree on:
// with `every` = N > 0, item i of a training list is held back when
// i % N == N - 1, so the trainer keeps the rest and the benchmark measures
// exactly what the trainer never saw.
#ifndef TEZ_TOOLS_TRAIN_FFD_VALIDATION_SPLIT_H
#define TEZ_TOOLS_TRAIN_FFD_VALIDATION_SPLIT_H

#include <cstddef>
#include <vector>

namespace ffd_train {

// The items held back (`held_back`) or those kept for training; every item
// when `every` is not positive.
template <class T>
std::vector<T> validation_split(const std::vector<T>& all, int every, bool held_back)
{
    if (every <= 0) return all;
    std::vector<T> out;
    for (size_t i = 0; i < all.size(); ++i)
        if ((int(i % size_t(every)) == every - 1) == held_back) out.push_back(all[i]);
    return out;
}

}  // namespace ffd_train

#endif
