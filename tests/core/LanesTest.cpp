// The vector lanes against the scalar rules they stand for: the flush of decaying filter states
// and the finite test give, in every lane of every width, what the scalar form gives, at the
// edges where a fault would show.
#include "Lanes.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

using namespace velmora;
using namespace velmora::lanes;

namespace
{

// Compares representations, not values: a NaN matches itself here and plus zero differs from minus
// zero, where an ordinary == gives the opposite answer in both cases.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(Lanes, FlushIsOneRuleOnEveryLane)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The neighbour of the floor on the side of zero, so no double lies between the last value
    // flushed and the first one kept. A comparison that took in the floor itself would fail the
    // first two rows.
    const double belowFloor = std::nextafter(kFlushFloor, 0.0);
    struct Case
    {
        const char* name;
        double value;
        // Expected to the bit: everything flushed becomes plus zero, whatever its sign was.
        double flushed;
    };
    const Case cases[] = {
        {"the floor stays", kFlushFloor, kFlushFloor},
        {"minus the floor stays", -kFlushFloor, -kFlushFloor},
        {"just below the floor", belowFloor, 0.0},
        {"just above minus the floor, to plus zero", -belowFloor, 0.0},
        {"a subnormal", std::numeric_limits<double>::denorm_min(), 0.0},
        {"minus zero, to plus zero", -0.0, 0.0},
        {"one", 1.0, 1.0},
        {"minus the largest double", -DBL_MAX, -DBL_MAX},
        {"infinity", inf, inf},
        {"not a number", nan, nan},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameBits(flushTiny(c.value), c.flushed));
        // The case in each lane in turn, an ordinary value in the others.
        for (uint32_t lane = 0; lane < 2; ++lane)
        {
            // 0.5 must come through unchanged, which shows that one lane's flush does not reach
            // its neighbour.
            Pair v = splat(0.5);
            v[lane] = c.value;
            const Pair f = flushTiny(v);
            EXPECT_TRUE(sameBits(f[lane], c.flushed)) << "pair lane " << lane;
            EXPECT_EQ(f[1 - lane], 0.5) << "pair lane " << lane;
        }
        for (uint32_t lane = 0; lane < 4; ++lane)
        {
            Quad v = splatQuad(-0.25);
            v[lane] = c.value;
            const Quad f = flushTiny(v);
            for (uint32_t other = 0; other < 4; ++other)
                EXPECT_TRUE(sameBits(f[other], other == lane ? c.flushed : -0.25))
                    << "quad lane " << lane << ", lane " << other;
        }
    }
}

TEST(Lanes, FiniteIsTheStandardTestOnEveryLane)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The list covers both signs and both kinds of NaN, because the test for finiteness must
    // depend neither on the sign nor on the quiet bit.
    const float values[] = {0.0f,    -0.0f, std::numeric_limits<float>::denorm_min(),
                            FLT_MIN, 1.0f,  -FLT_MAX,
                            FLT_MAX, inf,   -inf,
                            nan,     -nan,  std::numeric_limits<float>::signaling_NaN()};
    for (const float x : values)
    {
        EXPECT_EQ(finite(x), std::isfinite(x)) << x;
        for (uint32_t lane = 0; lane < 4; ++lane)
        {
            QuadF v = splatF(2.0f);
            v[lane] = x;
            const QuadFMask m = finite(v);
            // A mask lane is -1 (all bits set) for finite and 0 otherwise. The other lanes hold
            // 2.0, so infinity in lane 2 must give -1, -1, 0, -1.
            for (uint32_t other = 0; other < 4; ++other)
                EXPECT_EQ(m[other], other == lane && !std::isfinite(x) ? 0 : -1)
                    << x << " in lane " << lane << ", lane " << other;
        }
    }
}

} // namespace
