// Not a test: the history view of a unit with a few journal entries (typed,
// from a file, refused, a restore), in the light and the dark palette, in
// Russian and in English.
// Writes PNGs into the folder given (docs/screenshots).
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTreeWidget>

#include "device/driverlibrary.h"
#include "shots.h"
#include "device/journal.h"
#include "device/uilanguage.h"
#include "ui/historyview.h"
#include "ui/mainwindow.h"
#include "vdcontrol.h"

namespace {

using shots::pumpUntil;

// Appends four entries for the unit, a few minutes apart: one typed, one from a file, one refused,
// and one restore; each entry's changes come from journalChanges of its before and after values.
void fillJournal(const QString &serial)
{
    // Made after shoot has pointed XDG_DATA_HOME at its temporary folder.
    const Journal journal;
    // A fixed start, so the times shown are the same on every run.
    const QDateTime start(QDate(2026, 3, 12), QTime(9, 14), QTimeZone(3 * 3600));
    const auto add = [&](int minutes, JournalSource source, const RegisterValues &before, const RegisterValues &after,
                         JournalResult result) {
        JournalEntry entry;
        entry.time = start.addSecs(60 * minutes);
        entry.unit = {serial, QStringLiteral("1-1"), QStringLiteral("стенд 3")};
        entry.program = QStringLiteral("vk40rconfig");
        entry.version = QStringLiteral("1.0.0");
        entry.source = source;
        entry.changes = journalChanges(before, after);
        entry.result = result;
        (void)journal.append(entry);
    };
    add(0, JournalSource::typed(), {{1, 1}, {2, 3}}, {{1, 12}, {2, 4}}, JournalResult::verified());
    add(7, JournalSource::file(QStringLiteral("tray-a.json"), "{}"), {{27, 250}, {24, 1}}, {{27, 500}, {24, 2}},
        JournalResult::verified());
    add(9, JournalSource::typed(), {{4, 0}}, {{4, 2}}, JournalResult::refused(3, QStringLiteral("отказ")));
    add(15, JournalSource::restoreOf(2), {{27, 500}, {24, 2}}, {{27, 250}, {24, 1}}, JournalResult::verified());
}

void shoot(const DriverLibrary &library, const QString &folder, const QString &scheme)
{
    QTemporaryDir data;
    // A fresh data folder for each scheme, set before the journal and the window are made.
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    VD_Reset();
    // The unit's serial is the one the journal entries name.
    VD_SetLive(VD_PlugIdentified("VK40R-0001", "1-1"), 0);
    fillJournal(QStringLiteral("VK40R-0001"));
    MainWindow window(library);
    window.start();
    // The history view opens only after the window has shown the unit's settings.
    pumpUntil([&] { return window.unitSettingsShown(); });
    HistoryView view(window);
    view.show();
    // Waits until all four entries are listed.
    pumpUntil([&] { return view.entries().size() == 4; });
    auto *list = view.findChild<QTreeWidget *>(QStringLiteral("historyList"));
    // The second row is selected, so the shot shows a selected entry.
    list->setCurrentItem(list->topLevelItem(1));
    // Lets the selection paint before the grab.
    QCoreApplication::processEvents();
    view.grab().save(QDir(folder).filePath(QStringLiteral("history-%1.png").arg(scheme)));
    view.hide();
    window.stop();
    // Reset so the next scheme starts with no unit.
    VD_Reset();
}

} // namespace

int main(int argc, char **argv)
{
    return shots::run(argc, argv, [](const DriverLibrary &library, const QString &folder) {
        // Russian as the files have always been named; English beside it ("en-light").
        for (const auto &[language, tag] : {std::pair{UiLanguage::Russian, ""}, std::pair{UiLanguage::English, "en-"}}) {
            // Translations are installed before each pass; the tag goes in front of the scheme in
            // the file name.
            installTranslations(language);
            shots::inLightAndDark(library, folder, QLatin1String(tag), shoot);
        }
    });
}
