#include "device/safefile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

namespace {

// Its texts for Qt Linguist, in Russian (docs/translations.md).
struct SafeFileText {
    Q_DECLARE_TR_FUNCTIONS(SafeFile)
};

} // namespace

namespace safefile {
namespace {

FailureInjection &injection()
{
    static FailureInjection installed;
    return installed;
}

// The errno a test wants this step to fail with, 0 to let it run.
int injectedError(Step step)
{
    const FailureInjection &inject = injection();
    return inject ? inject(step) : 0;
}

QString systemReason(int error)
{
    return qt_error_string(error);
}

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return SafeFileText::tr("папка");
    if (S_ISFIFO(mode))
        return SafeFileText::tr("именованный канал");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return SafeFileText::tr("устройство");
    if (S_ISSOCK(mode))
        return SafeFileText::tr("сокет");
    return SafeFileText::tr("особый файл");
}

QString notRegularReason(mode_t mode)
{
    return SafeFileText::tr("не обычный файл (%1)").arg(kindOf(mode));
}

QString sizeText(qint64 bytes)
{
    constexpr qint64 kMiB = 1 << 20;
    if (bytes >= kMiB && bytes % kMiB == 0)
        return SafeFileText::tr("%1 МиБ").arg(bytes / kMiB);
    return SafeFileText::tr("%1 байт").arg(bytes);
}

// The file a path names: a symbolic link is followed, so that replacing the
// file keeps the link.
QString resolved(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink()) {
        const QString target = info.canonicalFilePath();
        if (!target.isEmpty())
            return target;
    }
    return path;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Q_DISABLE_COPY_MOVE(Descriptor)
    int get() const { return m_fd; }
    // Closes it now: the result counts (a write may fail only here).
    int close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd);
    }

private:
    int m_fd;
};

} // namespace

ReadResult readRegularFile(const QString &path, qint64 limit)
{
    ReadResult result;
    auto refuse = [&result](ReadResult::Outcome outcome, const QString &reason) {
        result.outcome = outcome;
        result.reason = reason;
        result.bytes.clear();
        return result;
    };
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0)
        return refuse(ReadResult::Outcome::Failed, systemReason(errno));
    if (!S_ISREG(info.st_mode))
        return refuse(ReadResult::Outcome::NotRegular, notRegularReason(info.st_mode));
    const Descriptor file(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0)
        return refuse(ReadResult::Outcome::Failed, systemReason(errno));
    // Checked again on what was opened: the path may name another file by now.
    if (::fstat(file.get(), &info) != 0)
        return refuse(ReadResult::Outcome::Failed, systemReason(errno));
    if (!S_ISREG(info.st_mode))
        return refuse(ReadResult::Outcome::NotRegular, notRegularReason(info.st_mode));
    const QString tooLarge = SafeFileText::tr("файл больше %1").arg(sizeText(limit));
    if (info.st_size > limit)
        return refuse(ReadResult::Outcome::TooLarge, tooLarge);

    // One byte more than the limit is asked for, to see a file that grew.
    // Files of /proc say size 0, so the buffer grows as needed.
    QByteArray bytes(qsizetype(std::min<qint64>(std::max<qint64>(info.st_size, 4096), limit) + 1), Qt::Uninitialized);
    qsizetype total = 0;
    for (;;) {
        if (total == bytes.size()) {
            if (total > limit)
                break;
            bytes.resize(qsizetype(std::min<qint64>(qint64(total) * 2, limit + 1)));
        }
        const ssize_t count = ::read(file.get(), bytes.data() + total, size_t(bytes.size() - total));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return refuse(ReadResult::Outcome::Failed, systemReason(errno));
        }
        if (count == 0)
            break;
        total += count;
    }
    if (total > limit)
        return refuse(ReadResult::Outcome::TooLarge, tooLarge);
    bytes.truncate(total);
    result.outcome = ReadResult::Outcome::Read;
    result.bytes = std::move(bytes);
    return result;
}

QString specialFileProblem(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || S_ISREG(info.st_mode))
        return {};
    return notRegularReason(info.st_mode);
}

QString replaceProblem(const QString &path)
{
    const QString target = resolved(path);
    const QByteArray name = QFile::encodeName(target);
    struct stat info {};
    if (::stat(name.constData(), &info) == 0) {
        if (!S_ISREG(info.st_mode))
            return notRegularReason(info.st_mode);
        // A file the user made read-only stays as it is.
        if (::access(name.constData(), W_OK) != 0)
            return systemReason(errno);
    } else if (errno != ENOENT) {
        return systemReason(errno);
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    if (::stat(folder.constData(), &info) != 0)
        return systemReason(errno);
    if (!S_ISDIR(info.st_mode))
        return systemReason(ENOTDIR);
    if (::access(folder.constData(), W_OK | X_OK) != 0)
        return systemReason(errno);
    return {};
}

QString replaceFile(const QString &path, const QByteArray &bytes)
{
    if (const QString problem = replaceProblem(path); !problem.isEmpty())
        return problem;
    const QString target = resolved(path);
    const QFileInfo targetInfo(target);
    const QByteArray targetName = QFile::encodeName(target);
    struct stat old {};
    const bool replacing = ::stat(targetName.constData(), &old) == 0;

    // A new name in the same folder, so that the rename stays on one file system.
    QByteArray temporaryName;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporaryName = QFile::encodeName(
            targetInfo.absolutePath() + QStringLiteral("/.%1.%2.tmp")
                                            .arg(targetInfo.fileName().left(100))
                                            .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        const int error = injectedError(Step::Create);
        if (error == 0)
            fd = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        else
            errno = error;
        if (fd < 0 && (errno != EEXIST || attempt == 100))
            return systemReason(errno);
    }
    Descriptor file(fd);
    auto fail = [&temporaryName](int error) {
        ::unlink(temporaryName.constData());
        return systemReason(error);
    };
    if (replacing) {
        // The old file's permissions and, where allowed, its owner.
        ::fchmod(file.get(), old.st_mode & 07777);
        if (::fchown(file.get(), old.st_uid, old.st_gid) != 0) {
            // Only root may give a file away; the user keeps the new file.
        }
    }
    qsizetype written = 0;
    while (written < bytes.size()) {
        const int error = injectedError(Step::Write);
        if (error != 0)
            return fail(error);
        const ssize_t count = ::write(file.get(), bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        written += count;
    }
    // A full or failing disk may say so only here.
    if (const int error = injectedError(Step::Sync); error != 0)
        return fail(error);
    if (::fsync(file.get()) != 0 && errno != EINVAL)  // EINVAL: this file system cannot sync
        return fail(errno);
    if (const int error = injectedError(Step::Close); error != 0)
        return fail(error);
    if (file.close() != 0)
        return fail(errno);
    if (const int error = injectedError(Step::Rename); error != 0)
        return fail(error);
    if (::rename(temporaryName.constData(), targetName.constData()) != 0)
        return fail(errno);
    // The rename itself to disk; a folder that cannot sync is no failure.
    const Descriptor folder(::open(QFile::encodeName(targetInfo.absolutePath()).constData(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        ::fsync(folder.get());
    return {};
}

void setFailureInjectionForTesting(FailureInjection newInjection)
{
    injection() = std::move(newInjection);
}

} // namespace safefile
