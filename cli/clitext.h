// The tool's texts, for Qt Linguist: CliText::tr("…") in Russian, the source
// language, translated in translations/ (docs/translations.md).
#pragma once

#include <QCoreApplication>

struct CliText {
    Q_DECLARE_TR_FUNCTIONS(vk40rctl)
};
