// Settings files as bytes: never a crash, and what is accepted is exactly what
// a file may hold. An accepted file names only writable settings, each in its
// range, and writing them reads back the same; a refusal is a message of a
// bounded number of lines with no control character in it.
#include <cstdint>
#include <cstdlib>

#include <QStringList>

#include "device/settingsfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > std::size_t(settingsfile::kMaxFileSize))
        return 0;  // readFile never hands on more
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    const settingsfile::ReadResult read = settingsfile::parse(text, QStringLiteral("f.json"));
    if (!read.ok()) {
        if (!read.contents.values.isEmpty())
            std::abort();  // a refused file yields nothing
        const QStringList lines = read.error.split(QLatin1Char('\n'));
        if (lines.size() > settingsfile::kProblemsListed + 1)
            std::abort();
        for (const QString &line : lines) {
            if (!line.startsWith(QStringLiteral("f.json: ")))
                std::abort();
            for (const QChar c : line) {
                if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
                    std::abort();
            }
        }
        return 0;
    }
    for (auto it = read.contents.values.cbegin(); it != read.contents.values.cend(); ++it) {
        const RegisterInfo *info = findRegister(it.key());
        if (!info || !info->writable || !info->accepts(*it))
            std::abort();
    }
    const QByteArray again = settingsfile::format(read.contents.values, {}, QStringLiteral("fuzz"));
    if (settingsfile::parse(again, QStringLiteral("again.json")).contents.values != read.contents.values)
        std::abort();
    return 0;
}
