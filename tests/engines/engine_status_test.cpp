// A handle that has lost its engine part, for every engine that has one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "engine_suite.h"

namespace {

using namespace lifecycle;

// ---------------------------------------------------------------- status

template <class E>
class EngineStatus : public ::testing::Test {};
TYPED_TEST_SUITE(EngineStatus, EnginesWithStatus, EngineName);

// A handle that has lost its engine part fails every operation but destroy
// with its status, logged from the status check; repaired, it works again,
// and destroy frees a broken one whole.
TYPED_TEST(EngineStatus, AHandleWithoutItsEnginePartFailsEveryCall)
{
    TypeParam engine;
    for (const Breakage<typename TypeParam::handle>& b : engine.breakages()) {
        SCOPED_TRACE(b.name);
        typename TypeParam::handle* fresh = nullptr;
        ASSERT_EQ(TypeParam::create(nullptr, &fresh), tez_success);
        typename TypeParam::handle* h = b.broken(fresh);
        ASSERT_NE(h, nullptr);
        for (const StatusCase& k : b.cases(h)) {
            SCOPED_TRACE(k.name);
            Lines lines;
            EXPECT_EQ(k.call(), k.code);
            EXPECT_FALSE(lines.all().empty());
            if (!k.line.empty()) {
                EXPECT_TRUE(lines.has(k.line)) << k.line;
            }
        }
        if (b.after) b.after(h);
        if (h == fresh && b.after) {
            EXPECT_TRUE(engine.works(fresh));
        }
        TypeParam::destroy(fresh);
    }
}

}  // namespace
