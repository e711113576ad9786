// The language the tool's texts are checked in. Each CLI test program runs
// twice (tests/cli/CMakeLists.txt): as it stands, in Russian, and with
// VK_TEST_LANGUAGE=en, in English. The expected texts are written in
// Russian; an English run does not look for a Russian one, and checks
// instead that what the tool tells people holds no Russian at all.
#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

inline bool testsInEnglish()
{
    return qEnvironmentVariable("VK_TEST_LANGUAGE") == QLatin1String("en");
}

// The locale the tool reads, in this process and in the ones it starts:
// English, or Russian whatever the developer's locale.
inline void setTestLocale()
{
    if (testsInEnglish()) {
        qputenv("LANG", "en_US.UTF-8");
        qputenv("LANGUAGE", "en");
        qunsetenv("LC_ALL");
        qunsetenv("LC_MESSAGES");
    } else {
        qputenv("LANGUAGE", "ru");
    }
}

// Russian letters, or the quotes «» that only the Russian texts use.
inline bool hasCyrillic(QStringView text)
{
    for (QChar c : text)
        if ((c.unicode() >= 0x0400 && c.unicode() <= 0x04FF) || c == u'«' || c == u'»')
            return true;
    return false;
}

// `text` holds `fragment`, or the run is in English and the fragment is Russian.
inline bool hasText(const QString &text, const QString &fragment)
{
    return (testsInEnglish() && hasCyrillic(fragment)) || text.contains(fragment);
}

// A Russian text that an English run does not look for.
inline bool skipsRussian(const QString &expected)
{
    return testsInEnglish() && hasCyrillic(expected);
}

// The same for a text expected whole.
inline bool isText(const QString &text, const QString &expected)
{
    return (testsInEnglish() && hasCyrillic(expected)) || text == expected;
}
