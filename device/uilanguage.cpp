/*
 * Chooses Russian or English from the locale variables, in the order gettext uses, and installs
 * the Qt translators for that language. The translators in use are kept in static guarded
 * pointers. Each call to installTranslations removes and deletes the previous ones before it loads
 * new ones.
 */
#include "device/uilanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QStringList>
#include <QTranslator>

namespace {

// "ru" of "ru_RU.UTF-8", "ru", "ru_UA@latin"; "C" of "C.UTF-8"
QString languageOf(const QString &locale)
{
    // The codeset is cut off first, then the modifier, then the territory, so "ru_UA@latin"
    // becomes "ru_UA" and then "ru".
    return locale.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0).section(QLatin1Char('_'), 0, 0);
}

QTranslator *loadTranslator(const QString &name, const QString &folder)
{
    // The translator's parent is the application, so an installed one is freed with it. One that
    // fails to load or install is deleted at once and gives null.
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(name, folder) && QCoreApplication::installTranslator(translator))
        return translator;
    delete translator;
    return nullptr;
}

} // namespace

LocaleEnvironment LocaleEnvironment::fromProcess()
{
    return {qEnvironmentVariable("LANGUAGE"), qEnvironmentVariable("LC_ALL"), qEnvironmentVariable("LC_MESSAGES"),
            qEnvironmentVariable("LANG")};
}

UiLanguage uiLanguageFor(const LocaleEnvironment &environment)
{
    QString locale;
    // The first non-empty variable wins. With LC_ALL unset, LC_MESSAGES "en_US.UTF-8" and LANG
    // "ru_RU.UTF-8", the locale is "en_US.UTF-8".
    for (const QString *variable : {&environment.lcAll, &environment.lcMessages, &environment.lang}) {
        locale = *variable;
        if (!locale.isEmpty())
            break;
    }
    // gettext reads no LANGUAGE under these (it does under "C.UTF-8").
    if (locale.isEmpty() || locale == QLatin1String("C") || locale == QLatin1String("POSIX"))
        return UiLanguage::Russian;
    // Languages other than ru and en are passed over. With LANGUAGE "de:ru", "de" is skipped and
    // Russian is chosen.
    for (const QString &entry : environment.language.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString preferred = languageOf(entry);
        if (preferred == QLatin1String("ru"))
            return UiLanguage::Russian;
        if (preferred == QLatin1String("en"))
            return UiLanguage::English;
    }
    // "C" can only come from a locale like "C.UTF-8" here, since a bare C returned earlier. Any
    // language but ru gives English; "de_DE.UTF-8" gives English.
    const QString language = languageOf(locale);
    const bool russian = language == QLatin1String("ru") || language == QLatin1String("C")
        || language == QLatin1String("POSIX");
    return russian ? UiLanguage::Russian : UiLanguage::English;
}

bool installTranslations(UiLanguage language)
{
    // QPointer turns null if the translator was deleted elsewhere, so it is never removed or
    // deleted twice.
    static QPointer<QTranslator> own;
    static QPointer<QTranslator> qt;
    for (QPointer<QTranslator> *installed : {&own, &qt}) {
        if (*installed) {
            QCoreApplication::removeTranslator(*installed);
            delete installed->data();
        }
    }
    const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (language == UiLanguage::Russian) {
        // Russian needs no translation of the programs' own texts, so it reports success even when
        // Qt's Russian file is missing.
        qt = loadTranslator(QStringLiteral("qtbase_ru"), qtFolder);
        return true;
    }
    qt = loadTranslator(QStringLiteral("qtbase_en"), qtFolder);  // plural forms only
    own = loadTranslator(QStringLiteral("vk40rconfig_en"), QStringLiteral(":/i18n"));
    // Only the programs' own English file decides the result; a missing qtbase_en does not count
    // as a failure.
    return own != nullptr;
}

bool installTranslationsFromEnvironment()
{
    return installTranslations(uiLanguageFor(LocaleEnvironment::fromProcess()));
}
