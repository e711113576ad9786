/*
 * Checks that each Operation factory builds the expected sequence of register steps and write
 * flag, and that OperationResult counts as ok only while no failure is set. Each plan is flattened
 * by describe() and compared as one literal, so the order of steps matters as much as their
 * ranges. A timeout status makes timedOut() true only for a Transfer failure.
 */
#include <gtest/gtest.h>

#include "device/operation.h"

namespace {

using Step = Operation::Step;

// Each step becomes its kind letter (R for Read, W for Write, M for anything else), then
// first+count and a space; a write of registers 19 to 19 gives "M19+1 ", so every expected literal
// ends in a space.
std::string describe(const Operation &op)
{
    std::string text;
    for (const Step &step : op.steps) {
        text += step.kind == Step::Kind::Read ? "R" : step.kind == Step::Kind::Write ? "W" : "M";
        text += std::to_string(step.range.first) + "+" + std::to_string(step.range.count) + " ";
    }
    return text;
}

TEST(Operation, FactoriesFollowThePlans)
{
    struct Case {
        const char *name;
        Operation op;
        const char *steps;
        bool writes;
    };
    const RegisterValues values{{1, 5}, {28, 7}};
    const Case cases[] = {
        {"settings", Operation::readSettings(), "R1+2 R4+3 R23+12 ", false},
        {"live values", Operation::readLiveValues(), "R30+5 R20+3 ", false},
        {"full read", Operation::readSettingsAndLiveValues(), "R1+2 R4+3 R23+12 R30+5 R20+3 ", false},
        {"apply", Operation::writeSettings(values), "W1+2 W4+3 W23+6 M19+1 ", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(c.op), c.steps);
        EXPECT_EQ(c.op.writes(), c.writes);
    }
    // The write plan also carries the values it was given, equal to the input map.
    EXPECT_EQ(Operation::writeSettings(values).values, values);
}

TEST(Operation, ResultIsOkOnlyWithoutFailure)
{
    OperationResult result;
    EXPECT_TRUE(result.ok());
    result.failure.kind = ExchangeFailure::Kind::Transfer;
    result.failure.status = wdapi::kTimeout;
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.failure.timedOut());
    result.failure.status = 0x5D000006;
    EXPECT_FALSE(result.failure.timedOut());
    result.failure.kind = ExchangeFailure::Kind::BadAnswer;
    result.failure.status = wdapi::kTimeout;
    EXPECT_FALSE(result.failure.timedOut());  // only a transfer times out
}

} // namespace
