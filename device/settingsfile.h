// Settings files: a unit's writable settings as versioned JSON text, by key,
// lists by item text, so a file saved from one unit can be applied to the
// next. Reading checks the whole file before anything uses it: a file with
// any problem yields no values at all. The format is in docs/settings-file.md.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "device/registermap.h"

namespace settingsfile {

inline constexpr int kFormatVersion = 1;
inline constexpr char kFormatName[] = "vk40r-settings";
// The one model the files are for.
inline constexpr std::uint16_t kVendorId = 0x03EB;
inline constexpr std::uint16_t kProductId = 0x6127;
// A settings file is a few hundred bytes; anything past this is not one.
inline constexpr qint64 kMaxFileSize = 1 << 20;
// Problems with settings listed one by one; past these, only their number.
inline constexpr qsizetype kProblemsListed = 20;

struct Contents {
    int formatVersion = kFormatVersion;
    QString writtenAt;  // as the file gives it (ISO 8601, UTC)
    QString writer;     // "vk40rctl 1.0.0"
    // The settings the file names, each checked against the register map.
    // Writable settings only; a setting it leaves out is not here.
    RegisterValues values;
};

struct ReadResult {
    Contents contents;
    // Names the file and the problem, one line each (keys and values from the
    // file with control characters escaped); empty when the file is good.
    QString error;
    QByteArray bytes;  // readFile(): the file as read, for its checksum
    bool ok() const { return error.isEmpty(); }
};

// The file's text for these settings: every writable setting in values, in
// the register map's order (others are left out).
QByteArray format(const RegisterValues &values, const QDateTime &writtenAt, const QString &writer);

// Checks and reads a file's text; fileName only names it in the error. A key
// repeated in one object is refused by name, and numbers are read from their
// text, so a fraction too small for a double is still refused.
ReadResult parse(const QByteArray &text, const QString &fileName);

// Reads and checks the file at path: a regular file of at most kMaxFileSize
// bytes, opened so that it never blocks (a named pipe is refused, not waited on).
ReadResult readFile(const QString &path);

// Writes the text in one piece: an existing file is replaced only once the
// new one is wholly written and on disk, and only when it is a regular file
// (safefile::replaceFile). Returns the error naming the file, empty on success.
QString writeFile(const QString &path, const QByteArray &text);

} // namespace settingsfile
