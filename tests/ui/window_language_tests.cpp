// The window's texts in the language the locale chooses: under a Russian or
// the C locale exactly the form's own, under any other English, and Qt's
// own dialogs in the same language.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QKeySequence>
#include <QLabel>
#include <QRegularExpression>
#include <QPushButton>
#include <QSet>
#include <utility>

#include "device/driverlibrary.h"
#include "ui/mainwindow.h"
#include "windowtexts.h"

namespace {

// Matches any character of the Unicode Cyrillic script, so a single Russian letter left anywhere
// in a shown text is enough to fail the English test.
bool hasCyrillic(const QString &text)
{
    // Static, so the pattern is compiled once and then reused by every call in every locale pass.
    static const QRegularExpression cyrillic(QStringLiteral("\\p{Cyrillic}"));
    return text.contains(cyrillic);
}

// The name of Qt's file dialog's file name field, as the dialog labels it.
QString fileDialogNameLabel()
{
    // The widget dialog is used rather than the platform's native one because only the widget
    // dialog has child widgets to search; the label's text comes from Qt's own catalog, so it
    // shows which Qt translation is loaded.
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto *label = dialog.findChild<QLabel *>(QStringLiteral("fileNameLabel"));
    // Gives an empty string when no child of that name exists, so the comparison fails instead of
    // the test crashing.
    return label ? label->text() : QString();
}

// Field order is LANGUAGE, LC_ALL, LC_MESSAGES, LANG, as in described(). The last entry checks
// that a Russian LC_ALL wins over an English LANG.
const LocaleEnvironment kRussianLocales[] = {
    {},
    {"", "", "", "C"},
    {"", "", "", "POSIX"},
    {"", "", "", "C.UTF-8"},
    {"", "", "", "ru_RU.UTF-8"},
    {"en", "", "", "C"},  // LANGUAGE is not read under C
    {"", "ru_RU.UTF-8", "", "en_US.UTF-8"},
};
// Covers an English LANG, a third language that has no form of its own and so falls back to
// English, and LANGUAGE=en_GB winning over a Russian LANG.
const LocaleEnvironment kEnglishLocales[] = {
    {"", "", "", "en_US.UTF-8"},
    {"", "", "", "de_DE.UTF-8"},
    {"en_GB", "", "", "ru_RU.UTF-8"},
};

// Used with SCOPED_TRACE, so that any failing expectation names the environment it ran under.
QString described(const LocaleEnvironment &e)
{
    return QStringLiteral("LANGUAGE=%1 LC_ALL=%2 LC_MESSAGES=%3 LANG=%4").arg(e.language, e.lcAll, e.lcMessages, e.lang);
}

TEST(WindowLanguage, TheFormsOwnTextsUnderRussianAndCLocales)
{
    const QList<FormText> texts = formTexts();
    // Guards against an empty or cut-short list, which would let the loop below pass while
    // checking nothing.
    ASSERT_GT(texts.size(), 40);
    for (const LocaleEnvironment &locale : kRussianLocales) {
        SCOPED_TRACE(described(locale).toStdString());
        // Built before the library and the window, so both are constructed under this environment.
        // It is destroyed after them, at the end of each pass.
        LocaleScope scope(locale);
        DriverLibrary library;
        MainWindow window(library);
        for (const FormText &text : texts)
            EXPECT_EQ(shownText(window, text), text.text) << text.object.toStdString() << " " << text.property.toStdString();
        // Pinned to a literal of its own rather than checked through formTexts.
        EXPECT_EQ(window.findChild<QPushButton *>(QStringLiteral("connectButton"))->text(), "&Соединение");
        EXPECT_EQ(fileDialogNameLabel(), "&Имя файла:");
    }
}

TEST(WindowLanguage, EnglishUnderAnyOtherLocale)
{
    const QList<FormText> texts = formTexts();
    // A sample of English texts checked word for word; the rest of the form is only checked for
    // having no Cyrillic.
    const struct {
        const char *object;
        const char *property;
        const char *english;
    } expected[] = {
        {"modbusTab", "tab", "&Modbus"},
        {"canTab", "tab", "CA&N"},
        {"indicationTab", "tab", "&Indication"},
        {"modbusAddressGroup", "title", "Device address"},
        {"modbusBaudRateGroup", "title", "Baud rate, bit/s"},  // its items are in bit/s
        {"canSpeedGroup", "title", "Bit rate, kbit/s"},
        {"parityCombo", "item 0", "even"},
        {"parityCombo", "item 1", "odd"},
        {"parityCombo", "item 2", "none"},
        {"connectCfgGroup", "title", "Connection time (config), ms"},
        {"connectStsGroup", "title", "Connection time (status), ms"},
        {"answerTimeoutGroup", "title", "Response timeout, ms"},
        {"applyButton", "text", "&Apply"},
        {"applyButton", "toolTip", "Apply the changes"},
        {"connectAction", "text", "&Connect"},
        {"MainWindow", "windowTitle", "VK40RConfig"},
    };
    for (const LocaleEnvironment &locale : kEnglishLocales) {
        SCOPED_TRACE(described(locale).toStdString());
        LocaleScope scope(locale);
        DriverLibrary library;
        MainWindow window(library);
        for (const FormText &text : texts) {
            SCOPED_TRACE((text.object + QLatin1Char(' ') + text.property).toStdString());
            const QString shown = shownText(window, text);
            EXPECT_FALSE(hasCyrillic(shown)) << shown.toStdString();
            // Texts marked as not translatable must stay exactly as the form has them, whatever
            // the language.
            if (!text.translatable) {
                EXPECT_EQ(shown, text.text);
            }
        }
        // The FormText is built from the object and property alone, with the third member left
        // empty, and what is shown is compared with the English literal.
        for (const auto &e : expected)
            EXPECT_EQ(shownText(window, {e.object, e.property, {}}), e.english) << e.object << " " << e.property;
        EXPECT_EQ(window.findChild<QPushButton *>(QStringLiteral("connectButton"))->text(), "&Connect");
        EXPECT_EQ(fileDialogNameLabel(), "File &name:");

        // Alt and a letter still reach each tab and button, no letter twice.
        QSet<int> mnemonics;
        const std::pair<const char *, const char *> keyed[] = {
            {"modbusTab", "tab"}, {"canTab", "tab"}, {"indicationTab", "tab"}, {"connectAction", "text"}, {"applyButton", "text"}};
        for (const auto &[object, property] : keyed) {
            // Gives Alt plus the letter after '&', or an empty sequence when there is no '&'; for
            // example, "CA&N" gives Alt+N.
            const QKeySequence mnemonic = QKeySequence::mnemonic(shownText(window, {object, property, {}}));
            // An ASSERT, so the test stops before mnemonic[0] is read from an empty sequence.
            ASSERT_FALSE(mnemonic.isEmpty()) << object;
            // toCombined folds key and modifiers into one int, so the set compares whole
            // shortcuts; the table gives Alt+M, Alt+N, Alt+I, Alt+C and Alt+A, all distinct.
            EXPECT_FALSE(mnemonics.contains(mnemonic[0].toCombined())) << object;
            mnemonics.insert(mnemonic[0].toCombined());
        }
    }
}

} // namespace
