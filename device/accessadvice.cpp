/*
 * Builds what is said about a unit that is attached but could not be opened, and the shell command
 * that grants access through a udev rule. accessAdvice chooses the problem, brief and fix texts by
 * the unit's status. udevRuleCommand decides whether an installed rule only needs reloading or
 * must first be copied to /etc/udev/rules.d, and quotes its path for the shell.
 */
#include "device/accessadvice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>


namespace {

// Its texts for Qt Linguist, in Russian (docs/translations.md).
struct AccessAdviceText {
    // Gives this struct a static tr() in the AccessAdvice context, which is where these strings
    // are found for translation.
    Q_DECLARE_TR_FUNCTIONS(AccessAdvice)
};

const QString kReload = QStringLiteral("sudo udevadm control --reload-rules && sudo udevadm trigger");

// The path a shell takes as one word.
QString shellWord(const QString &path)
{
    // Only ASCII letters, digits and these characters pass bare. Anything else single-quotes the
    // whole path, with each embedded quote written as '\'' (close, escaped quote, reopen): /home/a
    // b/x.rules becomes '/home/a b/x.rules'.
    static const QString plain = QStringLiteral("+-./_:=@%,");
    for (QChar c : path)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && !plain.contains(c))
            return QLatin1Char('\'') + QString(path).replace(QLatin1Char('\''), QLatin1String("'\\''"))
                + QLatin1Char('\'');
    return path;
}

QString programDirOfThisProcess()
{
    // Without a QCoreApplication instance, the executable's folder comes from the Linux
    // /proc/self/exe link.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

} // namespace

AccessAdvice accessAdvice(const UnopenedUnit &unit, const DriverLibrary &library, const QString &ruleCommand,
                          AdviceFor audience)
{
    // Each part carries its own leading separator, so an empty bus path or device node leaves no
    // stray space, as in "Нет доступа к устройству".
    const QString name = unit.busPath.isEmpty() ? QString() : QLatin1Char(' ') + unit.busPath;
    const QString node = unit.devNode.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(unit.devNode);
    AccessAdvice advice;
    switch (unit.status) {
    case wdapi::kStatusAccessDenied:
        advice.problem = AccessAdviceText::tr("Нет доступа к устройству%1%2").arg(name, node);
        advice.brief = AccessAdviceText::tr("Нет доступа к устройству%1").arg(name);
        // The audience changes only the second line of the fix: the window reopens the unit by
        // itself, while a command must be run again.
        advice.fix = AccessAdviceText::tr("Разрешите доступ правилом udev:\n%1\n%2")
                         .arg(ruleCommand,
                              audience == AdviceFor::Window
                                  ? AccessAdviceText::tr("Устройство откроется само, подсоединять его заново не нужно.")
                                  : AccessAdviceText::tr("Затем повторите команду; подсоединять устройство заново не нужно."));
        break;
    case wdapi::kStatusBusy:
        advice.problem = AccessAdviceText::tr("Устройство%1 занято другой программой").arg(name);
        // The brief equals the problem here, because this text has no device node to drop.
        advice.brief = advice.problem;
        advice.fix = AccessAdviceText::tr("Закройте программу, которая с ним работает "
                                    "(другое окно VK-40RConfig или vk40rctl).");
        break;
    default:
        advice.problem = AccessAdviceText::tr("Устройство%1 не открыто: %2 (0x%3)")
                             .arg(name, library.statusText(unit.status))
                             .arg(unit.status, 8, 16, QLatin1Char('0'));
        advice.brief = AccessAdviceText::tr("Устройство%1 не открыто").arg(name);
        advice.fix = AccessAdviceText::tr("Отсоедините устройство и подсоедините снова.");
        break;
    }
    return advice;
}

QStringList systemUdevRuleDirs()
{
    return {QStringLiteral("/usr/lib/udev/rules.d"), QStringLiteral("/usr/local/lib/udev/rules.d"),
            QStringLiteral("/lib/udev/rules.d")};
}

QString udevRuleCommand(const QString &programDir, const QString &sourceRule, const QStringList &udevRuleDirs)
{
    const QString ruleName = QLatin1String(kUdevRuleFileName);
    // The installed rule is looked for at programDir/../lib/udev/rules.d, that is, prefix/lib for
    // a program in prefix/bin.
    const QFileInfo installed(QDir(programDir).filePath(QStringLiteral("../lib/udev/rules.d/") + ruleName));
    if (installed.exists()) {
        const QString dir = installed.canonicalPath();
        // Canonical paths are compared on both sides, so a folder reached through a symbolic link
        // still counts as one that udev reads.
        for (const QString &read : udevRuleDirs)
            if (QFileInfo(read).canonicalFilePath() == dir)
                return kReload;
    }
    // udev does not read the installed copy (an unusual prefix), or the
    // program runs from a build tree: the rule goes to /etc.
    QString rule;
    const QFileInfo beside(QDir(programDir).filePath(ruleName));
    // The rule copied is, in order of preference: the installed copy, the copy beside the program,
    // then the source-tree rule as an absolute path.
    if (installed.exists())
        rule = installed.canonicalFilePath();
    else if (beside.exists())
        rule = beside.canonicalFilePath();
    else
        rule = QFileInfo(sourceRule).absoluteFilePath();
    return QStringLiteral("sudo cp %1 /etc/udev/rules.d/ && %2").arg(shellWord(rule), kReload);
}

QString udevRuleCommand()
{
    // VK_SOURCE_DIR is a string literal joined at compile time with "/packaging/".
    return udevRuleCommand(programDirOfThisProcess(),
                           QStringLiteral(VK_SOURCE_DIR "/packaging/") + QLatin1String(kUdevRuleFileName));
}
