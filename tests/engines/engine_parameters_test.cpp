// The parameters' defaults, checks and round trips, for every engine that
// has parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "engine_suite.h"

namespace {

using namespace lifecycle;

// ---------------------------------------------------------------- parameters

template <class E>
class EngineParameters : public ::testing::Test {};
TYPED_TEST_SUITE(EngineParameters, EnginesWithParameters, EngineName);

template <class P>
bool same(const P& a, const P& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TYPED_TEST(EngineParameters, DefaultsAfterCreate)
{
    Created<TypeParam> e;
    typename TypeParam::params p;
    std::memset(&p, 0xAB, sizeof p);
    ASSERT_EQ(TypeParam::get(e.h, &p), tez_success);
    EXPECT_TRUE(same(p, TypeParam::default_params()));
}

// Each change from the values of the moment: a refused one keeps them (and
// logs in set_parameters), an accepted one reads back as set (or as the
// engine rounds it).
TYPED_TEST(EngineParameters, ChangesAreCheckedAndReadBack)
{
    using P = typename TypeParam::params;
    Created<TypeParam> e;
    for (const ParamCase<P>& k : TypeParam::parameter_cases()) {
        SCOPED_TRACE(k.name);
        P before;
        ASSERT_EQ(TypeParam::get(e.h, &before), tez_success);
        P p = before;
        k.edit(p);
        Lines lines;
        EXPECT_EQ(TypeParam::set(e.h, &p), k.code);
        P after;
        ASSERT_EQ(TypeParam::get(e.h, &after), tez_success);
        if (k.code == tez_success) {
            if (k.read_back) k.read_back(p);
            EXPECT_TRUE(same(after, p));
            EXPECT_TRUE(lines.all().empty());
        } else {
            EXPECT_TRUE(same(after, before)) << "a refused change keeps the old values";
            EXPECT_TRUE(lines.has(std::string("@ ") + TypeParam::set_func + "()"));
            if (k.lines >= 0) {
                EXPECT_EQ(int(lines.all().size()), k.lines);
            }
            if (!k.line.empty()) {
                EXPECT_TRUE(lines.has(k.line)) << k.line;
            }
        }
    }
}

// Reset after some use (a frame, a photo) keeps the parameters.
TYPED_TEST(EngineParameters, ParametersSurviveReset)
{
    using P = typename TypeParam::params;
    TypeParam engine;
    Created<TypeParam> e;
    P set_to{};
    for (const ParamCase<P>& k : TypeParam::parameter_cases()) {
        if (k.code != tez_success) continue;
        ASSERT_EQ(TypeParam::get(e.h, &set_to), tez_success);
        k.edit(set_to);
        ASSERT_EQ(TypeParam::set(e.h, &set_to), tez_success);
        if (k.read_back) k.read_back(set_to);
        break;
    }
    ASSERT_FALSE(same(set_to, TypeParam::default_params()));
    EXPECT_TRUE(engine.works(e.h));
    ASSERT_EQ(TypeParam::reset(e.h), tez_success);
    P p{};
    ASSERT_EQ(TypeParam::get(e.h, &p), tez_success);
    EXPECT_TRUE(same(p, set_to));
}

}  // namespace
