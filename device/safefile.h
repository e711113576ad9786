// Reading and replacing files as the tool promises: a file is read only when
// it is a regular file of bounded size, opened so that it never blocks, and
// replaced only once every byte of the new one is written and on disk; a
// failure leaves the old file as it was. Each reason returned is the problem
// alone (callers name the file), in the messages' language.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace safefile {

struct ReadResult {
    enum class Outcome { Read, Failed, NotRegular, TooLarge };
    Outcome outcome = Outcome::Failed;
    QByteArray bytes;
    QString reason;  // for every outcome but Read
    bool ok() const { return outcome == Outcome::Read; }
};

// The whole file, when it is a regular file (a symbolic link to one is
// fine) of at most limit bytes. The type is checked before it is opened and
// it is opened non-blocking, so a named pipe or a device never hangs the
// caller.
ReadResult readRegularFile(const QString &path, qint64 limit);

// Why path cannot be replaced, or empty when it can as far as can be told
// beforehand: it is absent or a regular file, in a folder that exists and
// may be written. For checking before the work that makes the bytes.
QString replaceProblem(const QString &path);

// Writes bytes to a new file beside path, flushes it to disk, then renames it
// over path. A symbolic link is followed: the file it leads to is replaced.
// An existing file keeps its permissions. Anything but a regular file is
// never replaced. Returns the reason when it failed (the old file is then
// as it was), empty on success.
QString replaceFile(const QString &path, const QByteArray &bytes);

// "не обычный файл (именованный канал)" and the like for a path that exists
// and is not a regular file (a link is followed); empty otherwise. For files
// written in place, such as a log.
QString specialFileProblem(const QString &path);

// Tests make a step of replaceFile() fail as a full or broken disk would:
// the injection returns the errno for that step, or 0 to let it run.
enum class Step { Create, Write, Sync, Close, Rename };
using FailureInjection = std::function<int(Step)>;
void setFailureInjectionForTesting(FailureInjection injection);

} // namespace safefile
