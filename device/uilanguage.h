// The language both programs speak, by one rule: Russian, their source
// language, or English. The translations are Qt Linguist files
// (translations/*.ts, docs/translations.md).
#pragma once

#include <QString>

enum class UiLanguage { Russian, English };

// The locale variables as a process has them; one unset is empty.
struct LocaleEnvironment {
    QString language;    // LANGUAGE: languages by preference, separated by ':'
    QString lcAll;       // LC_ALL
    QString lcMessages;  // LC_MESSAGES
    QString lang;        // LANG

    static LocaleEnvironment fromProcess();
};

// As gettext chooses: the locale is the first of LC_ALL, LC_MESSAGES and LANG
// that is set. Under the C or POSIX locale, or none, the texts are Russian and
// LANGUAGE is not read. Otherwise the first language in LANGUAGE that the
// programs have (Russian or English) decides, then the locale's own: Russian
// for Russian and for C.UTF-8, English for any other.
UiLanguage uiLanguageFor(const LocaleEnvironment &environment);

// Installs the translators for the language in the application (GUI thread,
// after the application object exists), replacing those installed before:
// the programs' own (none for Russian) and Qt's (dialogs, standard buttons),
// from Qt's translations folder when it has them. False when the programs'
// own translation cannot be loaded.
bool installTranslations(UiLanguage language);

// The language the environment asks for, installed.
bool installTranslationsFromEnvironment();
