// Which language the locale variables ask for.
#include <gtest/gtest.h>

#include "device/uilanguage.h"

namespace {

TEST(UiLanguage, FollowsTheLocaleAsGettextDoes)
{
    using L = UiLanguage;
    // An empty environment, C, POSIX and C.UTF-8 all give Russian. A locale whose language part is
    // ru gives Russian in any country (ru_UA). Every other language, uk included, gives English.
    // LANGUAGE picks the first language on its list that is ru or en, and empty entries are
    // skipped.
    const struct {
        LocaleEnvironment environment;  // LANGUAGE, LC_ALL, LC_MESSAGES, LANG
        UiLanguage expected;
    } cases[] = {
        {{}, L::Russian},
        {{"", "", "", "C"}, L::Russian},
        {{"", "", "", "POSIX"}, L::Russian},
        {{"", "", "", "C.UTF-8"}, L::Russian},
        {{"", "", "", "ru_RU.UTF-8"}, L::Russian},
        {{"", "", "", "ru_UA"}, L::Russian},
        {{"", "", "", "ru"}, L::Russian},
        {{"", "", "", "en_US.UTF-8"}, L::English},
        {{"", "", "", "de_DE.UTF-8"}, L::English},
        {{"", "", "", "uk_UA.UTF-8"}, L::English},
        {{"", "", "", "sr_RS@latin"}, L::English},
        // LC_ALL, then LC_MESSAGES, then LANG
        {{"", "ru_RU.UTF-8", "en_US.UTF-8", "en_US.UTF-8"}, L::Russian},
        {{"", "en_US.UTF-8", "ru_RU.UTF-8", "ru_RU.UTF-8"}, L::English},
        {{"", "", "en_GB.UTF-8", "ru_RU.UTF-8"}, L::English},
        {{"", "", "ru_RU.UTF-8", "en_US.UTF-8"}, L::Russian},
        {{"", "C", "", "en_US.UTF-8"}, L::Russian},
        // LANGUAGE first, its first language the programs have
        {{"en_US", "", "", "ru_RU.UTF-8"}, L::English},
        {{"ru", "", "", "en_US.UTF-8"}, L::Russian},
        {{"de:ru:en", "", "", "de_DE.UTF-8"}, L::Russian},
        {{"de:fr", "", "", "ru_RU.UTF-8"}, L::Russian},  // neither: the locale's
        {{"de:fr", "", "", "de_DE.UTF-8"}, L::English},
        {{":en:", "", "", "ru_RU.UTF-8"}, L::English},
        {{"en", "", "", "C.UTF-8"}, L::English},
        // under C and POSIX, and with no locale, LANGUAGE is not read
        {{"en", "", "", "C"}, L::Russian},
        {{"en", "", "", "POSIX"}, L::Russian},
        {{"en", "", "", ""}, L::Russian},
        {{"en", "C", "", "ru_RU.UTF-8"}, L::Russian},
    };
    for (const auto &c : cases) {
        const LocaleEnvironment &e = c.environment;
        // The trace prints all four variables, so a failing row shows which environment it was.
        SCOPED_TRACE(QStringLiteral("LANGUAGE=%1 LC_ALL=%2 LC_MESSAGES=%3 LANG=%4")
                         .arg(e.language, e.lcAll, e.lcMessages, e.lang).toStdString());
        EXPECT_EQ(uiLanguageFor(e), c.expected);
    }
}

} // namespace
