#include "device/controlcharacters.h"

namespace {

bool needsEscape(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F)  // C0, DEL, C1
        || c == 0x2028 || c == 0x2029             // line and paragraph separators
        || (c >= 0x202A && c <= 0x202E)           // embeddings and overrides
        || (c >= 0x2066 && c <= 0x2069);          // isolates
}

} // namespace

QString escapeControlCharacters(QStringView text)
{
    qsizetype first = 0;
    while (first < text.size() && !needsEscape(text[first].unicode()))
        ++first;
    if (first == text.size())
        return text.toString();  // the usual case: nothing to do
    QString out = text.first(first).toString();
    for (qsizetype i = first; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!needsEscape(c))
            out += QChar(c);
        else if (c < 0x80)
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
    }
    return out;
}

QString shownText(QStringView text, qsizetype maxLength)
{
    QString out = escapeControlCharacters(text);
    if (out.size() > maxLength) {
        out.truncate(maxLength);
        // Never leave half a surrogate pair at the cut.
        if (!out.isEmpty() && out.back().isHighSurrogate())
            out.chop(1);
        out += QStringLiteral("…");
    }
    return out;
}
