// Text from units and files is shown with its control characters escaped.
#include <gtest/gtest.h>

#include "device/controlcharacters.h"
#include "printers.h"

namespace {

TEST(ControlCharacters, EscapedVisiblyAndEverythingElseKept)
{
    const struct {
        const char *name;
        QString text;
        QString shown;
    } cases[] = {
        {"plain", "VK40R-0001", "VK40R-0001"},
        {"Cyrillic and symbols kept", "чет … «x» \\ 1-1.4", "чет … «x» \\ 1-1.4"},
        {"terminal escape", "A\x1b[2J\x1b]0;title\x07", "A\\x1b[2J\\x1b]0;title\\x07"},
        {"line breaks and tab", "a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
        {"NUL and DEL", QString(QChar(0)) + "x\x7f", "\\x00x\\x7f"},
        {"C1 control (8-bit CSI)", QString(QChar(0x9b)) + "31m", "\\u009b31m"},
        {"line separator", QString(QChar(0x2028)), "\\u2028"},
        {"bidirectional override", QString(QChar(0x202e)) + "gnp.exe", "\\u202egnp.exe"},
        {"bidirectional isolate", QString(QChar(0x2067)), "\\u2067"},
        {"empty", "", ""},
    };
    // SCOPED_TRACE names the failing case, since all the cases share one EXPECT.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escapeControlCharacters(c.text), c.shown);
    }
}

// shownText keeps at most the limit's count of characters and appends "…" only when it cut
// something. Escaping comes first, so "\x1b[31m" with a limit of 64 is shown whole as its escaped
// form.
TEST(ControlCharacters, ShownTextIsCutWithAnEllipsis)
{
    EXPECT_EQ(shownText(QString(10, 'k'), 10), QString(10, 'k'));
    EXPECT_EQ(shownText(QString(11, 'k'), 10), QString(10, 'k') + "…");
    // 100000 characters are cut to the default limit: 64 plus the one-character ellipsis makes 65.
    EXPECT_EQ(shownText(QString(100000, 'k')).size(), 65);
    EXPECT_EQ(shownText(QStringLiteral("\x1b[31m"), 64), "\\x1b[31m");
    // A character outside the BMP is never cut in half.
    const QString emoji = QString(9, 'k') + QString::fromUtf8("\xF0\x9F\x98\x80");
    // Nine 'k' and a surrogate pair make 11 UTF-16 units. A cut at 10 would split the pair, so
    // only the nine remain, with the ellipsis.
    EXPECT_EQ(shownText(emoji, 10), QString(9, 'k') + "…");
}

} // namespace
