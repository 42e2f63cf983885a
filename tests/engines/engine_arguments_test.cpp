// Null handles and pointers, for all ten engines: the documented code, one
// line from the function and a handle that still works.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "engine_suite.h"

namespace {

using namespace lifecycle;

// A suite of its own: a typed suite's name stands for one fixture, and the
// life-cycle file instantiates EngineLifecycle in another translation unit.
template <class E>
class EngineArguments : public ::testing::Test {};
TYPED_TEST_SUITE(EngineArguments, AllEngines, EngineName);

template <class E, class = void>
struct has_parameters : std::false_type {};
template <class E>
struct has_parameters<E, std::void_t<typename E::params>> : std::true_type {};

// The cases of the operations every engine has: reset, and get and set of
// the parameters where there are parameters.
template <class E>
std::vector<ArgumentCase> life_cycle_argument_cases(typename E::handle* h)
{
    const int32_t bad = tez_err_invalid_argument;
    std::vector<ArgumentCase> cases = {{"reset null", [] { return E::reset(nullptr); }, bad, E::reset_func}};
    if constexpr (has_parameters<E>::value) {
        using P = typename E::params;
        const P defaults = E::default_params();
        cases.push_back({"get null handle", [] { P p{}; return E::get(nullptr, &p); }, bad, E::get_func});
        cases.push_back({"get null params", [h] { return E::get(h, nullptr); }, bad, E::get_func});
        cases.push_back({"set null handle", [defaults] { return E::set(nullptr, &defaults); }, bad, E::set_func});
        cases.push_back({"set null params", [h] { return E::set(h, nullptr); }, bad, E::set_func});
        cases.push_back({"get with both null", [] { return E::get(nullptr, nullptr); }, bad, E::get_func});
    }
    return cases;
}

// Null handles and pointers: the documented code, one line from the function
// (none from the result buffers), and a handle that still works.
TYPED_TEST(EngineArguments, NullHandlesAndPointersAreRefused)
{
    TypeParam engine;
    Created<TypeParam> e;
    ASSERT_NE(e.h, nullptr);
    std::vector<ArgumentCase> cases = life_cycle_argument_cases<TypeParam>(e.h);
    for (ArgumentCase& k : engine.argument_cases(e.h)) cases.push_back(k);
    for (const ArgumentCase& k : cases) {
        SCOPED_TRACE(k.name);
        Lines lines;
        EXPECT_EQ(k.call(), k.code);
        if (k.func.empty()) {
            EXPECT_TRUE(lines.all().empty());
            continue;
        }
        ASSERT_EQ(lines.all().size(), 1u);
        EXPECT_TRUE(line_starts(lines.all()[0], std::string("TEZ_EXCEPTION(") + tez_err_to_string(k.code) +
                                                     ")  @ " + k.func));
    }
    EXPECT_TRUE(engine.works(e.h));
}

}  // namespace
