/*
 * Writes and reads the JSON settings file. format() builds the text by hand from the register map.
 * parse() first lets QJsonDocument check the syntax, then runs its own scan of the raw text to
 * catch repeated keys and to recover each number exactly as written. It then checks the header
 * fields in order and the settings last, collecting every setting problem at once. readFile() and
 * writeFile() wrap parse() and the text from format() with the size-bounded read and the atomic
 * replace of safefile, and prefix each error with the escaped path.
 */
#include "device/settingsfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <cctype>
#include <optional>

#include "device/controlcharacters.h"
#include "device/safefile.h"

#include <QCoreApplication>

namespace {

// Its texts for Qt Linguist, in Russian (docs/translations.md).
struct SettingsFileText {
    Q_DECLARE_TR_FUNCTIONS(SettingsFile)
};

} // namespace

namespace settingsfile {
namespace {

// A JSON string literal, escaped as JSON requires.
QString quoted(const QString &text)
{
    // Serialising a one-element array gives ["…"] with the string escaped; the two outer
    // characters are cut. For example, a"b becomes ["a\"b"], then "a\"b".
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString hex4(std::uint16_t value)
{
    // Padded to four lower-case digits: 0x3EB gives "03eb", matching what hexId() reads back.
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

// A number as the file writes it, shortened: 1e300 is not echoed as 301 digits.
QString shownNumber(const QByteArray &numberText)
{
    return shownText(QString::fromLatin1(numberText), 24);
}

// What a value is, for messages; numberText is a number's text in the file.
QString typeName(const QJsonValue &value, const QByteArray &numberText = {})
{
    switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return SettingsFileText::tr("число %1")
            .arg(numberText.isEmpty() ? QString::number(value.toDouble()) : shownNumber(numberText));
    case QJsonValue::String: return SettingsFileText::tr("строка %1").arg(shownText(quoted(value.toString())));
    case QJsonValue::Array: return SettingsFileText::tr("массив");
    case QJsonValue::Object: return SettingsFileText::tr("объект");
    case QJsonValue::Undefined: break;
    }
    return SettingsFileText::tr("ничего");
}

// Line and column of a byte offset, for the parser's complaint.
QString position(const QByteArray &text, int offset)
{
    int line = 1;
    int column = 1;
    // Counting stops at the offset or at the end of the text, whichever comes first, so a parser
    // offset past the end is safe.
    for (int i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((text[i] & 0xC0) != 0x80) {  // count characters, not UTF-8 bytes
            ++column;
        }
    }
    return SettingsFileText::tr("строка %1, столбец %2").arg(line).arg(column);
}

// Four hexadecimal digits and nothing else ("+3eb" and " 3eb" are not ids).
std::optional<std::uint16_t> hexId(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    // Exactly four characters, so no sign, space or "0x" prefix can pass.
    if (text.size() != 4)
        return std::nullopt;
    std::uint16_t id = 0;
    for (const QChar c : text) {
        // QChar::isDigit() also accepts non-ASCII digits, hence the check for values below 0x80.
        const int digit = c.isDigit() && c.unicode() < 0x80 ? c.unicode() - '0'
            : c >= QLatin1Char('a') && c <= QLatin1Char('f') ? c.unicode() - 'a' + 10
            : c >= QLatin1Char('A') && c <= QLatin1Char('F') ? c.unicode() - 'A' + 10
                                                               : -1;
        if (digit < 0)
            return std::nullopt;
        // Four digits fit in 16 bits, so the cast never drops bits.
        id = std::uint16_t(id * 16 + digit);
    }
    return id;
}

// A JSON number's text as a whole number, read from its digits so that a
// fraction too small for a double (1.9999999999999999) is still a fraction;
// 2.0 and 2e0 are whole. nullopt for a fraction. Values beyond ±10^15 are
// clamped there: they are out of every range in a file.
std::optional<qint64> wholeNumber(const QByteArray &text)
{
    // Traced on "2.50e1": digits "250" and point 1, the exponent moves point to 2, digits[2] is
    // '0', so the value is 25. On "1.5": digits "15" and point 1, digits[1] is '5', so nullopt.
    constexpr qint64 kClamp = 1'000'000'000'000'000;
    const auto isDigit = [&text](qsizetype i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    qsizetype i = 0;
    const bool negative = i < text.size() && text[i] == '-';
    if (negative)
        ++i;
    QByteArray digits;
    qint64 point = 0;  // how many of digits are before the decimal point
    for (; isDigit(i); ++i, ++point)
        digits += text[i];
    if (i < text.size() && text[i] == '.') {
        for (++i; isDigit(i); ++i)
            digits += text[i];
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool negativeExponent = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            ++i;
        qint64 exponent = 0;
        for (; isDigit(i); ++i)
            exponent = std::min<qint64>(exponent * 10 + (text[i] - '0'), 100'000'000);
        point += negativeExponent ? -exponent : exponent;
    }
    // Every digit at or after the decimal point's final position must be zero; a negative point
    // checks all the digits, so 5e-1 is a fraction.
    for (qint64 d = std::max<qint64>(point, 0); d < digits.size(); ++d) {
        if (digits[d] != '0')
            return std::nullopt;
    }
    qint64 value = 0;
    // Building stops once the clamp is reached, so 1e100000000 takes only a handful of steps.
    for (qint64 d = 0; d < point && value < kClamp; ++d) {
        // Past the written digits the number only gains trailing zeros; when it is still 0, it
        // stays 0, so the loop ends rather than run up to 10^8 times.
        if (d >= digits.size() && value == 0)
            break;  // zeros only: 0e100000000
        value = std::min(value * 10 + (d < digits.size() ? digits[d] - '0' : 0), kClamp);
    }
    return negative ? -value : value;
}

// What QJsonDocument does not keep of the text: of a key repeated in one
// object it keeps the last without a word, and it keeps numbers as doubles.
// Run on text it accepted, so the syntax is known to be good.
struct TextFacts {
    QString repeatedKey;  // the problem with the first repeated key, or empty
    // Numbers that are members of the root object or of an object in it, as
    // written, by path: {"format_version"}, {"settings", "can.network"}.
    QHash<QStringList, QByteArray> numbers;
};

// A string literal's text between its quotes, escapes decoded.
QString decodedString(const QByteArray &text, qsizetype begin, qsizetype end)
{
    // run marks where the text not yet copied begins; plain runs are copied whole, as UTF-8.
    QString out;
    qsizetype run = begin;
    for (qsizetype i = begin; i < end; ++i) {
        if (text[i] != '\\')
            continue;
        out += QString::fromUtf8(text.constData() + run, i - run);
        // A backslash at the very end is kept as a backslash.
        const char escape = ++i < end ? text[i] : '\\';
        switch (escape) {
        case 'b': out += QLatin1Char('\b'); break;
        case 'f': out += QLatin1Char('\f'); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'u':  // one UTF-16 unit; a pair's two escapes make one character
            out += QChar(char16_t(text.mid(i + 1, 4).toUShort(nullptr, 16)));
            i += 4;
            break;
        default: out += QLatin1Char(escape); break;  // " \ /
        }
        run = i + 1;
    }
    if (run < end)
        out += QString::fromUtf8(text.constData() + run, end - run);
    return out;
}

TextFacts scanText(const QByteArray &text)
{
    // One level for each open brace or bracket; keys only matter in objects.
    struct Level {
        bool object = false;
        bool expectingKey = false;
        QStringList path;  // of this value, for the root and its members
        QString key;       // the member being read
        QSet<QString> keys;
    };
    TextFacts facts;
    QList<Level> levels;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = text[i];
        if (c == '{' || c == '[') {
            Level level;
            level.object = c == '{';
            level.expectingKey = level.object;
            // Only an object that is a direct member of the root gets a path, its key in the root;
            // the root's own path stays empty.
            if (levels.size() == 1 && levels.last().object)
                level.path = QStringList{levels.last().key};
            levels.append(std::move(level));
        } else if (c == '}' || c == ']') {
            if (!levels.isEmpty())
                levels.removeLast();
        } else if (c == ',') {
            if (!levels.isEmpty() && levels.last().object)
                levels.last().expectingKey = true;
        } else if (c == '"') {
            qsizetype end = i + 1;
            // A backslash skips the next byte, so an escaped quote does not end the string.
            while (end < size && text[end] != '"')
                end += text[end] == '\\' ? 2 : 1;
            end = std::min(end, size);
            // Only strings in key position are decoded; value strings are jumped over.
            if (!levels.isEmpty() && levels.last().expectingKey) {
                Level &level = levels.last();
                level.key = decodedString(text, i + 1, end);
                level.expectingKey = false;
                // The set is per level, so the same key in two different objects is no repeat.
                // Only the first repeat is reported.
                if (facts.repeatedKey.isEmpty() && level.keys.contains(level.key))
                    facts.repeatedKey =
                        SettingsFileText::tr("ключ «%1» повторяется (%2)").arg(shownText(level.key), position(text, int(i)));
                level.keys.insert(level.key);
            }
            // i lands on the closing quote; the loop's ++i passes it.
            i = end;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            qsizetype end = i;
            // The run of number characters is taken whole; the syntax was already accepted, so it
            // is one number.
            while (end < size && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '-'
                                  || text[end] == '+' || text[end] == '.' || text[end] == 'e' || text[end] == 'E'))
                ++end;
            // Recorded only in the root or an object directly in it, under the member key being
            // read, for example {"settings", "can.network"}.
            if (levels.size() <= 2 && !levels.isEmpty() && levels.last().object)
                facts.numbers.insert(levels.last().path + QStringList{levels.last().key}, text.mid(i, end - i));
            // The outer loop's ++i then resumes at the first character after the number.
            i = end - 1;
        }
    }
    return facts;
}

// One setting's value from the file, or the problem with it; numberText is
// the value's text when it is a number.
QString settingValue(const RegisterInfo &info, const QJsonValue &value, const QByteArray &numberText,
                     std::uint16_t &out)
{
    const QString key = SettingsFileText::tr("«%1»", "a setting's key").arg(info.key);
    // A list value must equal one of items exactly; englishItems and numeric values are not
    // accepted here.
    if (info.isList()) {
        if (!value.isString())
            return SettingsFileText::tr("%1: нужен текст пункта списка (%2) в кавычках, а не %3")
                .arg(key, info.rangeText(), typeName(value, numberText));
        const int index = info.items.indexOf(value.toString());
        if (index < 0)
            return SettingsFileText::tr("%1: «%2» нет в списке (%3)").arg(key, shownText(value.toString()), info.rangeText());
        out = info.itemValue(index);
        return {};
    }
    // The whole-number check reads the written text, not the double, so 1.9999999999999999 is
    // refused as a fraction.
    const std::optional<qint64> number = value.isDouble() ? wholeNumber(numberText) : std::nullopt;
    if (!number)
        return SettingsFileText::tr("%1: нужно целое число (%2), а не %3")
            .arg(key, info.rangeText(), typeName(value, numberText));
    // Compared as qint64 before the cast, so -1 or 70000 is reported out of range, not wrapped.
    if (*number < info.minimum || *number > info.maximum)
        return SettingsFileText::tr("%1: %2 вне диапазона %3").arg(key, shownNumber(numberText), info.rangeText());
    out = static_cast<std::uint16_t>(*number);
    return {};
}

} // namespace

QByteArray format(const RegisterValues &values, const QDateTime &writtenAt, const QString &writer)
{
    QStringList settings;
    // Settings follow the register map's order, and only writable registers present in values are
    // written.
    for (const RegisterInfo &info : registerMap()) {
        const auto at = values.constFind(info.number);
        if (!info.writable || at == values.cend())
            continue;
        // Lists are written as their item text in quotes, numbers in decimal.
        const QString value = info.isList() ? quoted(info.valueText(*at)) : QString::number(*at);
        settings << QStringLiteral("    %1: %2").arg(quoted(info.key), value);
    }
    QString text;
    text += QStringLiteral("{\n");
    text += QStringLiteral("  \"format\": %1,\n").arg(quoted(QLatin1String(kFormatName)));
    text += QStringLiteral("  \"format_version\": %1,\n").arg(kFormatVersion);
    text += QStringLiteral("  \"device\": {\"vendor_id\": \"%1\", \"product_id\": \"%2\"},\n")
                .arg(hex4(kVendorId), hex4(kProductId));
    text += QStringLiteral("  \"written_at\": %1,\n")
                .arg(quoted(writtenAt.toUTC().toString(Qt::ISODate)));
    text += QStringLiteral("  \"writer\": %1,\n").arg(quoted(writer));
    // With no settings, the object holds only a blank line, which is still valid JSON.
    text += QStringLiteral("  \"settings\": {\n%1\n  }\n}\n").arg(settings.join(QStringLiteral(",\n")));
    return text.toUtf8();
}

ReadResult parse(const QByteArray &text, const QString &fileName)
{
    ReadResult result;
    const QString shownName = escapeControlCharacters(fileName);
    // Every failure empties contents, so a caller never gets values along with an error.
    auto fail = [&](const QString &problem) {
        result.error = QStringLiteral("%1: %2").arg(shownName, problem);
        result.contents = {};
        return result;
    };

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(SettingsFileText::tr("испорченный JSON (%1): %2")
                        .arg(position(text, parseError.offset), parseError.errorString()));
    if (!document.isObject())
        return fail(SettingsFileText::tr("не файл настроек: нужен объект JSON"));
    // The scan runs only on text the parser accepted, which it relies on.
    const TextFacts facts = scanText(text);
    if (!facts.repeatedKey.isEmpty())
        return fail(facts.repeatedKey);
    // A number's text as the file writes it (never empty for a number).
    auto numberText = [&facts](const QStringList &path, const QJsonValue &value) {
        // The written text is missing when the scan did not record that path; a number then falls
        // back to 17 significant digits, and anything else gets an empty text.
        const QByteArray written = facts.numbers.value(path);
        return written.isEmpty() && value.isDouble() ? QByteArray::number(value.toDouble(), 'g', 17) : written;
    };
    const QJsonObject root = document.object();

    // toString() of a missing or non-string value is empty, so it fails here too.
    if (root.value(QLatin1String("format")).toString() != QLatin1String(kFormatName))
        return fail(SettingsFileText::tr("не файл настроек: нет \"format\": \"%1\"").arg(QLatin1String(kFormatName)));

    const QJsonValue version = root.value(QLatin1String("format_version"));
    const QByteArray versionText = numberText({QStringLiteral("format_version")}, version);
    const std::optional<qint64> versionNumber = version.isDouble() ? wholeNumber(versionText) : std::nullopt;
    // Version 0, a negative, a fraction or a non-number is refused.
    if (!versionNumber || *versionNumber < 1)
        return fail(SettingsFileText::tr("\"format_version\": нужно целое число от 1, а не %1").arg(typeName(version, versionText)));
    // A newer version is refused rather than read in part.
    if (*versionNumber > kFormatVersion)
        return fail(SettingsFileText::tr("формат версии %1 новее, чем понимает эта программа (%2): обновите программу")
                        .arg(shownNumber(versionText))
                        .arg(kFormatVersion));
    result.contents.formatVersion = static_cast<int>(*versionNumber);

    const QJsonValue device = root.value(QLatin1String("device"));
    if (!device.isObject())
        return fail(SettingsFileText::tr("\"device\": нужен объект с \"vendor_id\" и \"product_id\", а не %1")
                        .arg(typeName(device)));
    const QJsonValue vendorValue = device.toObject().value(QLatin1String("vendor_id"));
    const QJsonValue productValue = device.toObject().value(QLatin1String("product_id"));
    const std::optional<std::uint16_t> vendor = hexId(vendorValue);
    const std::optional<std::uint16_t> product = hexId(productValue);
    // Both ids must have the right form before they are compared with this device's.
    if (!vendor || !product)
        return fail(SettingsFileText::tr("\"device\": \"vendor_id\" и \"product_id\" — четыре шестнадцатеричные цифры в "
                                   "кавычках, а не %1 и %2")
                        .arg(typeName(vendorValue, numberText({QStringLiteral("device"), QStringLiteral("vendor_id")}, vendorValue)),
                             typeName(productValue, numberText({QStringLiteral("device"), QStringLiteral("product_id")}, productValue))));
    if (*vendor != kVendorId || *product != kProductId)
        return fail(SettingsFileText::tr("файл для другого устройства (%1:%2), а не для %3:%4")
                        .arg(hex4(*vendor), hex4(*product), hex4(kVendorId), hex4(kProductId)));

    // These two may be absent, but when present they must be strings.
    for (const char *name : {"written_at", "writer"}) {
        const QJsonValue value = root.value(QLatin1String(name));
        if (!value.isUndefined() && !value.isString())
            return fail(SettingsFileText::tr("\"%1\": нужна строка, а не %2")
                            .arg(QLatin1String(name), typeName(value, numberText({QLatin1String(name)}, value))));
    }
    result.contents.writtenAt = root.value(QLatin1String("written_at")).toString();
    result.contents.writer = root.value(QLatin1String("writer")).toString();

    const QJsonValue settings = root.value(QLatin1String("settings"));
    if (!settings.isObject())
        return fail(SettingsFileText::tr("\"settings\": нужен объект «ключ: значение», а не %1").arg(typeName(settings)));

    // Every problem with a setting at once, so the user fixes the file in one
    // go; past the first few only their number, so a huge file makes no huge message.
    QStringList problems;
    qsizetype problemCount = 0;
    // Every problem is counted, but only the first kProblemsListed are listed; the rest show up as
    // a count.
    auto problem = [&](const QString &text) {
        if (++problemCount <= kProblemsListed)
            problems << QStringLiteral("%1: %2").arg(shownName, text);
    };
    const QJsonObject object = settings.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // The key is looked up in the register map; unknown and read-only keys are reported, not
        // ignored.
        const RegisterInfo *info = findRegister(it.key());
        if (!info) {
            problem(SettingsFileText::tr("неизвестный ключ «%1»").arg(shownText(it.key())));
            continue;
        }
        if (!info->writable) {
            problem(SettingsFileText::tr("«%1» только читается с устройства и в файле настроек не задаётся").arg(it.key()));
            continue;
        }
        std::uint16_t value = 0;
        const QString settingProblem =
            settingValue(*info, it.value(), numberText({QStringLiteral("settings"), it.key()}, it.value()), value);
        if (settingProblem.isEmpty())
            result.contents.values.insert(info->number, value);
        else
            problem(settingProblem);
    }
    if (problemCount > kProblemsListed)
        problems << SettingsFileText::tr("%1: …и ещё проблем: %2").arg(shownName).arg(problemCount - kProblemsListed);
    // Any problem voids all the values, so a file with one bad setting applies nothing.
    if (!problems.isEmpty()) {
        result.error = problems.join(QLatin1Char('\n'));
        result.contents = {};
    }
    return result;
}

ReadResult readFile(const QString &path)
{
    // The size limit applies before parsing, so a huge or special file is never handed to the JSON
    // parser.
    const safefile::ReadResult file = safefile::readRegularFile(path, kMaxFileSize);
    if (file.ok()) {
        ReadResult result = parse(file.bytes, path);
        // The raw bytes are kept even when parsing failed.
        result.bytes = file.bytes;
        return result;
    }
    ReadResult result;
    const QString shownPath = escapeControlCharacters(path);
    // A file that is too large is reported as not a settings file; other read failures as
    // unreadable.
    if (file.outcome == safefile::ReadResult::Outcome::TooLarge)
        result.error = SettingsFileText::tr("%1: не файл настроек: %2").arg(shownPath, file.reason);
    else
        result.error = SettingsFileText::tr("%1: не удалось прочитать файл: %2").arg(shownPath, file.reason);
    return result;
}

QString writeFile(const QString &path, const QByteArray &text)
{
    // replaceFile() leaves the old file as it was on failure, so an error here loses nothing.
    const QString reason = safefile::replaceFile(path, text);
    if (reason.isEmpty())
        return {};
    return SettingsFileText::tr("%1: не удалось записать файл: %2").arg(escapeControlCharacters(path), reason);
}

} // namespace settingsfile
