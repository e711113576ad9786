// Every text of the window fits its place, in each language, at the design
// font and at larger ones: the window grows instead of clipping. The same
// tests run once more under a 2× scale factor (tests/ui/CMakeLists.txt).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <cmath>

#include "device/driverlibrary.h"
#include "device/registermap.h"
#include "ui/mainwindow.h"
#include "ui/statusstriptext.h"
#include "windowtexts.h"

namespace {

struct Case {
    const char *language;
    LocaleEnvironment locale;
    double fontScale;  // of the design font's pixel size
};

std::string caseName(const ::testing::TestParamInfo<Case> &info)
{
    return std::string(info.param.language) + "_" + std::to_string(int(std::lround(info.param.fontScale * 100)));
}

// "Ошибки шины . . . . ." without its leader: the dots fill the row up to the
// value and may end where the row does; the words may not.
QString withoutLeader(const QString &text)
{
    static const QRegularExpression leader(QStringLiteral("[ .]*\\.[ .]*\\.[ .]*$"));
    return QString(text).remove(leader);
}

QString plain(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("&(?=.)")));
}

class WindowFit : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        m_locale.emplace(GetParam().locale);
        m_window.emplace(m_library);
        // The font grows under the window that is there, as a desktop's does.
        QApplication::setFont(MainWindow::designFont(int(std::lround(12 * GetParam().fontScale))));
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&*m_window));
        showWidestValues();
    }

    void TearDown() override
    {
        m_window.reset();
        QApplication::setFont(MainWindow::designFont());
        m_locale.reset();
    }

    // Each field holds the widest value it may show.
    void showWidestValues()
    {
        for (const RegisterInfo &info : registerMap()) {
            if (auto *edit = qobject_cast<QLineEdit *>(m_window->controlForRegister(info.number)))
                edit->setText(QString::number(info.maximum));
        }
        // Nine digits: the design's 70 px hold a tenth only in its own font,
        // not in the metric twin it is shown in.
        m_window->findChild<QLineEdit *>(QStringLiteral("packetCountEdit"))->setText(QStringLiteral("999999999"));
        m_window->findChild<QLabel *>(QStringLiteral("exchangeStatusValue"))->setText(QStringLiteral("OFF"));
    }

    // What does not fit on the page shown, one line each.
    QStringList clipped() const
    {
        QStringList problems;
        auto report = [&problems](const QWidget *widget, const QString &what, const QString &text, int needed, int has) {
            if (needed > has)
                problems << QStringLiteral("%1: %2 «%3» needs %4 px, has %5")
                                .arg(widget->objectName(), what, text).arg(needed).arg(has);
        };
        const QWidget &window = *m_window;
        for (const QWidget *widget : window.findChildren<QWidget *>()) {
            if (!widget->isVisibleTo(&window) || widget->objectName().isEmpty() || widget->objectName().startsWith("qt_"))
                continue;
            // Inside its parent, so nothing is cut off at an edge.
            if (widget->parentWidget() && !widget->parentWidget()->rect().contains(widget->geometry()))
                problems << QStringLiteral("%1: outside its parent").arg(widget->objectName());
            const QFontMetrics metrics = widget->fontMetrics();
            if (auto *label = qobject_cast<const QLabel *>(widget)) {
                const QString words = withoutLeader(plain(label->text()));
                // An indent is kept on the side the text is aligned to.
                const int margins = 2 * label->margin() + std::max(label->indent(), 0);
                report(label, "label", words, metrics.horizontalAdvance(words) + margins, label->contentsRect().width());
                report(label, "label height", words, metrics.height(), label->contentsRect().height());
            } else if (auto *button = qobject_cast<const QPushButton *>(widget)) {
                report(button, "button", button->text(), button->sizeHint().width(), button->width());
                report(button, "button height", button->text(), button->sizeHint().height(), button->height());
            } else if (auto *edit = qobject_cast<const QLineEdit *>(widget)) {
                QStyleOptionFrame option;
                option.initFrom(edit);
                option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
                const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit)
                                           .marginsRemoved(edit->textMargins());
                // QLineEdit keeps 2 px either side of its text, 1 above and below.
                report(edit, "value", edit->text(), metrics.horizontalAdvance(edit->text()) + 4, contents.width());
                report(edit, "value height", edit->text(), metrics.height() + 2, contents.height());
            } else if (auto *list = qobject_cast<const QComboBox *>(widget)) {
                QStyleOptionComboBox option;
                option.initFrom(list);
                option.editable = list->isEditable();
                const QRect field = list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list);
                for (int i = 0; i < list->count(); ++i)
                    report(list, "item", list->itemText(i), metrics.horizontalAdvance(list->itemText(i)), field.width());
                report(list, "height", {}, list->sizeHint().height(), list->height());
            } else if (auto *group = qobject_cast<const QGroupBox *>(widget)) {
                if (group->objectName() == QLatin1String("statusStrip")) {
                    // Its text is drawn a pixel smaller than the window's font.
                    report(group, "status height", {}, StatusStripText::of(const_cast<QGroupBox *>(group)).height(),
                           group->height());
                    continue;
                }
                // Its title and its contents.
                report(group, "title", group->title(), group->minimumSizeHint().width(), group->width());
                report(group, "contents", group->title(), group->minimumSizeHint().height(), group->height());
            } else if (auto *tabs = qobject_cast<const QTabWidget *>(widget)) {
                const QTabBar *bar = tabs->tabBar();
                // The bar's hint is every title in full: no title elided.
                report(tabs, "tab titles", {}, bar->sizeHint().width(), tabs->width());
                report(tabs, "tab height", {}, bar->sizeHint().height(), bar->height());
                for (const QToolButton *arrow : bar->findChildren<QToolButton *>())
                    if (arrow->isVisible())
                        problems << QStringLiteral("%1: scroll arrows").arg(tabs->objectName());
            }
        }
        return problems;
    }

    DriverLibrary m_library;
    std::optional<LocaleScope> m_locale;
    std::optional<MainWindow> m_window;
};

TEST_P(WindowFit, EveryTextFitsOnEveryPage)
{
    auto *tabs = m_window->findChild<QTabWidget *>(QStringLiteral("tabs"));
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        QApplication::processEvents();
        SCOPED_TRACE(tabs->tabText(i).toStdString());
        const QStringList problems = clipped();
        EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    }
}

// The window as designed, grown in proportion to the font and no less;
// it stays a size the user cannot change.
TEST_P(WindowFit, TheWindowGrowsWithItsFont)
{
    const double scale = GetParam().fontScale;
    const QSize window = m_window->size();
    EXPECT_GE(window.width(), std::lround(238 * scale) - 1);
    EXPECT_GE(window.height(), std::lround(458 * scale) - 1);
    EXPECT_EQ(m_window->minimumSize(), m_window->maximumSize());
    if (scale == 1.0) {
        EXPECT_EQ(window, QSize(238, 458));
    }
}

const Case kCases[] = {
    {"ru", {"", "", "", "ru_RU.UTF-8"}, 1.0},
    {"ru", {"", "", "", "ru_RU.UTF-8"}, 1.25},
    {"ru", {"", "", "", "ru_RU.UTF-8"}, 1.5},
    {"en", {"", "", "", "en_US.UTF-8"}, 1.0},
    {"en", {"", "", "", "en_US.UTF-8"}, 1.25},
    {"en", {"", "", "", "en_US.UTF-8"}, 1.5},
};
INSTANTIATE_TEST_SUITE_P(Fonts, WindowFit, ::testing::ValuesIn(kCases), caseName);

} // namespace
