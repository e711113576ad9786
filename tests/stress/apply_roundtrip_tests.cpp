// Apply round trip: random valid settings typed and picked as a user would,
// numbers in every spelling the window takes; after Apply and its read-back
// the unit and the window agree exactly.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <random>

#include "device/registermap.h"
#include "virtualwindow.h"

namespace {

constexpr int kCases = 500;
constexpr std::uint32_t kSeed = 4027;
constexpr std::uint16_t kNeverWritten = 29;

class ApplyRoundTrip : public VirtualWindowTest {};

TEST_F(ApplyRoundTrip, UnitAndWindowAgreeAfterApply)
{
    const int unit = plugQuiet();
    startWindow();
    ASSERT_TRUE(driver->waitForFullRead(0));
    std::mt19937 rng(kSeed);
    const std::uint16_t untouched = VD_GetRegister(unit, kNeverWritten);
    for (int c = 0; c < kCases; ++c) {
        SCOPED_TRACE(c);
        const RegisterValues want = driver->enterRandomSettings(rng);
        SCOPED_TRACE(driver->settingTexts().join(" | ").toStdString());
        ASSERT_TRUE(driver->applyButton()->isEnabled());

        const auto outcome = driver->applyAndWait();
        ASSERT_TRUE(outcome.apply && outcome.readBack);
        ASSERT_TRUE(outcome.apply->ok());
        ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text.toStdString();

        for (auto it = want.cbegin(); it != want.cend(); ++it)
            EXPECT_EQ(VD_GetRegister(unit, it.key()), it.value()) << "R" << it.key();
        EXPECT_EQ(driver->settingTexts(), unitSettingTexts(unit));
        EXPECT_EQ(VD_GetRegister(unit, kNeverWritten), untouched);
        EXPECT_FALSE(driver->applyButton()->isEnabled());
        if (HasFailure())
            break;
    }
    expectOnlyValidWrites(unit);
    RecordProperty("cases", kCases);
}

} // namespace
