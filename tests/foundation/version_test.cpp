/*
 * Fixes how versions are ordered and how one is picked from a list. Ordering looks at the first
 * two numbers, while matching also needs the third to agree. The pickers return a pointer into the
 * caller's array, or null if the array is null, its count isn't positive or nothing fits.
 */
#include <gtest/gtest.h>

#include "tez.h"

namespace {

TEST(Version, CompareIgnoresPatchAndMatchingDoesNot)
{
    tez_version a = {1, 2, 9, 0, nullptr}, b = {1, 2, 0, 0, nullptr}, c = {2, 0, 0, 0, nullptr},
                d = {1, 3, 0, 0, nullptr};
    EXPECT_EQ(tez_version_compare(&a, &b), 0);
    EXPECT_EQ(tez_version_compare(&c, &a), 1);
    EXPECT_EQ(tez_version_compare(&a, &c), -1);
    EXPECT_EQ(tez_version_compare(&d, &a), 1);
    EXPECT_EQ(tez_version_is_matching(&a, &b), tez_false);
    EXPECT_EQ(tez_version_is_matching(&a, &a), tez_true);
    EXPECT_EQ(tez_version_is_matching(&a, nullptr), tez_false);
}

TEST(Version, VarietyChoices)
{
    tez_version v101 = {1, 0, 1, 0, nullptr}, v120 = {1, 2, 0, 0, nullptr}, v125 = {1, 2, 5, 0, nullptr};
    tez_version v200 = {2, 0, 0, 0, nullptr};
    const tez_version_variety variety[] = {{&v101, nullptr}, {&v120, nullptr}, {&v125, nullptr}};
    // 1.2.0 and 1.2.5 tie in the ordering, so the earlier entry is kept as the latest.
    EXPECT_EQ(tez_version_variety_get_latest(variety, 3), &variety[1]);
    EXPECT_EQ(tez_version_variety_get_matching_or_latest(&v101, variety, 3), &variety[0]);
    // With no match for 2.0.0, or with no version asked for, the choice falls back to the latest
    // entry; the plain matching call returns null instead.
    EXPECT_EQ(tez_version_variety_get_matching_or_latest(&v200, variety, 3), &variety[1]);
    EXPECT_EQ(tez_version_variety_get_matching_or_latest(nullptr, variety, 3), &variety[1]);
    EXPECT_EQ(tez_version_variety_get_matching(&v125, variety, 3), &variety[2]);
    EXPECT_EQ(tez_version_variety_get_matching(&v200, variety, 3), nullptr);

    EXPECT_EQ(tez_version_variety_get_matching(nullptr, variety, 3), nullptr);
    EXPECT_EQ(tez_version_variety_get_matching(&v101, variety, 0), nullptr);
    EXPECT_EQ(tez_version_variety_get_latest(nullptr, 3), nullptr);
    EXPECT_EQ(tez_version_variety_get_latest(variety, -1), nullptr);
    EXPECT_EQ(tez_version_variety_get_matching_or_latest(&v101, variety, 0), nullptr);
    EXPECT_EQ(tez_version_variety_get_matching_or_latest(&v101, nullptr, 3), nullptr);
}

}  // namespace
