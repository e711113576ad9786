// Reading and replacing files: only regular files, never blocking, bounded;
// a file is replaced only once the new one is whole and on disk, and any
// failure leaves the old one as it was.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "device/safefile.h"
#include "printers.h"

namespace {

using safefile::ReadResult;
using safefile::Step;

// On an open failure this returns a fixed marker, which no expected content can equal, so an
// unreadable file fails the comparison rather than passing as empty.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Writes the bytes to the file and fails the test if the open fails or the write is short.
void put(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

bool makeFifo(const QString &path)
{
    // Creates a named pipe that only the owner may read and write.
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// A listening socket's file, left behind as a special file.
bool makeSocket(const QString &path)
{
    // bind() creates the socket's file; closing the descriptor afterwards leaves that file on disk
    // as a special file.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // A path whose length reaches sun_path's size is refused, so the zeroed address always keeps a
    // terminating zero after the copied name.
    if (fd < 0 || size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// What the folder holds besides the names given: a temporary file left over.
QStringList strays(const QString &folder, const QStringList &expected)
{
    // Lists hidden and system entries too, so a leftover temporary file is found whatever its
    // name.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : expected)
        names.removeAll(name);
    return names;
}

mode_t modeOf(const QString &path)
{
    // lstat reports a symbolic link as itself rather than its target; if the call fails, the
    // zeroed struct gives mode 0.
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode;
}

// Each test gets a fresh temporary folder; TearDown clears any failure injection so that it cannot
// reach the next test.
class SafeFile : public ::testing::Test {
protected:
    void TearDown() override { safefile::setFailureInjectionForTesting({}); }
    QString path(const QString &name) const { return m_folder.filePath(name); }
    QTemporaryDir m_folder;
};

TEST_F(SafeFile, ReadsOnlyRegularFilesOfBoundedSize)
{
    // 1 MiB: a file of exactly this size is read, and one byte more gives TooLarge.
    constexpr qint64 kLimit = 1 << 20;
    put(path("good"), "settings");
    put(path("at limit"), QByteArray(kLimit, 'x'));
    put(path("past limit"), QByteArray(kLimit + 1, 'x'));
    ASSERT_TRUE(makeFifo(path("fifo")));
    ASSERT_TRUE(QFile::link(path("fifo"), path("link to fifo")));
    ASSERT_TRUE(QFile::link("/dev/zero", path("link to zero")));
    ASSERT_TRUE(QFile::link(path("good"), path("link to good")));
    ASSERT_TRUE(QDir(m_folder.path()).mkdir("folder"));
    ASSERT_TRUE(makeSocket(path("socket")));

    // The reason is compared exactly; size defaults to 0 for every case that reads nothing.
    struct Case {
        const char *name;
        QString path;
        ReadResult::Outcome outcome;
        QString reason;  // exactly
        qsizetype size = 0;
    };
    const Case cases[] = {
        {"regular file", path("good"), ReadResult::Outcome::Read, {}, 8},
        {"link to a regular file", path("link to good"), ReadResult::Outcome::Read, {}, 8},
        {"exactly the limit", path("at limit"), ReadResult::Outcome::Read, {}, kLimit},
        {"past the limit", path("past limit"), ReadResult::Outcome::TooLarge, "файл больше 1 МиБ"},
        // Opened, a named pipe without a writer would block for good.
        {"named pipe", path("fifo"), ReadResult::Outcome::NotRegular, "не обычный файл (именованный канал)"},
        {"link to a named pipe", path("link to fifo"), ReadResult::Outcome::NotRegular, "не обычный файл (именованный канал)"},
        // Read, it would fill memory without end.
        {"/dev/zero", "/dev/zero", ReadResult::Outcome::NotRegular, "не обычный файл (устройство)"},
        {"link to /dev/zero", path("link to zero"), ReadResult::Outcome::NotRegular, "не обычный файл (устройство)"},
        {"folder", path("folder"), ReadResult::Outcome::NotRegular, "не обычный файл (папка)"},
        {"socket", path("socket"), ReadResult::Outcome::NotRegular, "не обычный файл (сокет)"},
        {"missing", path("none"), ReadResult::Outcome::Failed, qt_error_string(ENOENT)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A symbolic link is judged by its target: a link to a regular file is read, and a link to
        // a pipe or device is refused like the target itself.
        const ReadResult read = safefile::readRegularFile(c.path, kLimit);
        EXPECT_EQ(read.outcome, c.outcome);
        EXPECT_EQ(read.reason, c.reason);
        EXPECT_EQ(read.bytes.size(), c.size);
    }
    // A regular file that says it is empty but is not, as in /proc.
    const ReadResult status = safefile::readRegularFile("/proc/self/status", kLimit);
    // /proc/self/status always exists and starts with "Name:", so the reader must read to the end
    // rather than trust the reported size.
    ASSERT_TRUE(status.ok()) << status.reason.toStdString();
    EXPECT_TRUE(status.bytes.startsWith("Name:")) << status.bytes.left(40).toStdString();
}

TEST_F(SafeFile, ReplacesRegularFilesOnlyAndKeepsWhatItShould)
{
    const QByteArray text = "new contents\n";
    struct Case {
        const char *name;
        std::function<void()> before;
        QString path;
        QString reason;                  // empty: replaced
        std::function<void()> after;     // further checks
    };
    // Cases run one after another in the same folder, so files from earlier cases stay; each case
    // uses its own names.
    const Case cases[] = {
        {"new file", [] {}, path("new"), {}, [&] {
             // umask() can only be read by setting it, so it is set to 0 and restored at once; a
             // new file then gets 0666 minus the umask, 0644 for a umask of 022.
             const mode_t umaskNow = ::umask(0);
             ::umask(umaskNow);
             EXPECT_EQ(modeOf(path("new")) & 0777, 0666 & ~umaskNow);
         }},
        {"over a longer file, keeping its permissions",
         [&] {
             // The new contents are shorter than the old 1000 bytes and the mode is 0640, so the
             // test shows both that nothing is left of the old bytes and that the mode survives.
             put(path("old"), QByteArray(1000, 'o'));
             ::chmod(QFile::encodeName(path("old")).constData(), 0640);
         },
         path("old"), {}, [&] { EXPECT_EQ(modeOf(path("old")) & 0777, 0640u); }},
        {"through a symbolic link, which stays",
         [&] {
             // Replacing through the link must write the target and leave the link itself a
             // symbolic link.
             put(path("target"), "old");
             ASSERT_TRUE(QFile::link(path("target"), path("link")));
         },
         path("link"), {}, [&] {
             EXPECT_TRUE(S_ISLNK(modeOf(path("link"))));
             EXPECT_EQ(contents(path("target")), text);
         }},
        {"named pipe", [&] { ASSERT_TRUE(makeFifo(path("fifo"))); }, path("fifo"),
         "не обычный файл (именованный канал)", [&] { EXPECT_TRUE(S_ISFIFO(modeOf(path("fifo")))); }},
        {"link to a named pipe",
         [&] {
             ASSERT_TRUE(makeFifo(path("fifo2")));
             ASSERT_TRUE(QFile::link(path("fifo2"), path("fifo link")));
         },
         path("fifo link"), "не обычный файл (именованный канал)", [&] {
             EXPECT_TRUE(S_ISFIFO(modeOf(path("fifo2"))));
             EXPECT_TRUE(S_ISLNK(modeOf(path("fifo link"))));
         }},
        {"socket", [&] { ASSERT_TRUE(makeSocket(path("socket"))); }, path("socket"), "не обычный файл (сокет)",
         [&] { EXPECT_TRUE(S_ISSOCK(modeOf(path("socket")))); }},
        {"folder", [&] { ASSERT_TRUE(QDir(m_folder.path()).mkdir("folder")); }, path("folder"),
         "не обычный файл (папка)", [&] { EXPECT_TRUE(S_ISDIR(modeOf(path("folder")))); }},
        {"missing folder", [] {}, path("none/file"), qt_error_string(ENOENT), [] {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        // Snapshot taken before the call; afterwards only the target's own name may be new.
        const QStringList present =
            QDir(m_folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // replaceProblem must predict exactly the reason replaceFile then returns, empty when the
        // file can be replaced.
        EXPECT_EQ(safefile::replaceProblem(c.path), c.reason);
        EXPECT_EQ(safefile::replaceFile(c.path, text), c.reason);
        if (c.reason.isEmpty()) {
            EXPECT_EQ(contents(c.path), text);
        }
        c.after();
        // Any other new entry is a temporary file left behind.
        EXPECT_EQ(strays(m_folder.path(), present + QStringList{QFileInfo(c.path).fileName()}), QStringList{});
    }
}

// Each step of a write failing as a full or broken disk makes it fail: the
// reason is the system's, the old file is untouched and nothing is left over.
TEST_F(SafeFile, AFailedWriteLeavesTheOldFileAsItWas)
{
    const QByteArray old = "old contents\n";
    // Each case fails one step of a replace with a plausible errno; the injected hook returns that
    // errno for the chosen step and 0 for all others.
    const struct {
        Step step;
        int error;
    } cases[] = {
        {Step::Create, EDQUOT}, {Step::Write, ENOSPC}, {Step::Sync, EIO}, {Step::Close, ENOSPC}, {Step::Rename, EXDEV},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.step));
        put(path("f"), old);
        safefile::setFailureInjectionForTesting([&c](Step step) { return step == c.step ? c.error : 0; });
        // 100000 bytes, so the write cannot complete in a trivial single small write.
        EXPECT_EQ(safefile::replaceFile(path("f"), QByteArray(100000, 'n')), qt_error_string(c.error));
        EXPECT_EQ(contents(path("f")), old);
        EXPECT_EQ(strays(m_folder.path(), {"f"}), QStringList{});
    }
    // Once injection is cleared, a normal replace succeeds over the same file.
    safefile::setFailureInjectionForTesting({});
    EXPECT_EQ(safefile::replaceFile(path("f"), "fine"), QString());
    EXPECT_EQ(contents(path("f")), "fine");
}

// Runs body in a child process with a tiny tmpfs mounted in a mount namespace
// of its own (as root, or in a user namespace otherwise); the child's report:
// empty when it passed, "SKIP: …" when no tmpfs could be mounted.
std::string onTinyDisk(const std::function<std::string(const QString &folder)> &body)
{
    // Created before fork so both processes share the path; the parent's QTemporaryDir removes it
    // at the end.
    QTemporaryDir mountPoint;
    // The child writes its report into the pipe; the parent reads until end of file.
    int channel[2];
    if (::pipe(channel) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // _exit ends the child without running atexit handlers or destructors, so it never returns
        // into the test runner or removes the parent's folder.
        auto report = [&channel](const std::string &text) {
            [[maybe_unused]] const ssize_t written = ::write(channel[1], text.data(), text.size());
            ::_exit(0);
        };
        auto writeText = [](const char *file, const std::string &text) {
            const int fd = ::open(file, O_WRONLY);
            const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
            if (fd >= 0)
                ::close(fd);
            return ok;
        };
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        // A mount namespace alone is tried first; failing that, a new user namespace maps the
        // current user and group to root inside it.
        if (::unshare(CLONE_NEWNS) != 0) {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                report(std::string("SKIP: no mount namespace: ") + std::strerror(errno));
            // An unprivileged process must deny setgroups before the kernel lets it write gid_map.
            writeText("/proc/self/setgroups", "deny");
            if (!writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
                || !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
                report("SKIP: no user namespace mapping");
        }
        // Making every mount private keeps the tmpfs mount from reaching the parent's namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            report(std::string("SKIP: mounts not private: ") + std::strerror(errno));
        const QByteArray folder = QFile::encodeName(mountPoint.path());
        // 64 KiB, small enough for the filler to use it all up quickly.
        if (::mount("tmpfs", folder.constData(), "tmpfs", 0, "size=64k") != 0)
            report(std::string("SKIP: no tmpfs: ") + std::strerror(errno));
        report(body(mountPoint.path()));
    }
    ::close(channel[1]);
    std::string text;
    char buffer[512];
    for (ssize_t count; (count = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(count));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that died from a signal instead of exiting shows up as a report that fails the test.
    if (!WIFEXITED(status))
        return "child crashed: " + text;
    return text;
}

TEST_F(SafeFile, AFullDiskKeepsTheOldFile)
{
    const std::string report = onTinyDisk([](const QString &folder) -> std::string {
        // The first replace must succeed on the empty disk, so that an old file exists to protect.
        const QString target = folder + "/settings.json";
        const QByteArray old = "old settings\n";
        if (const QString error = safefile::replaceFile(target, old); !error.isEmpty())
            return "first write: " + error.toStdString();
        // Fill the disk to the last byte.
        const int filler = ::open(QFile::encodeName(folder + "/filler").constData(), O_WRONLY | O_CREAT, 0600);
        const QByteArray block(4096, 'f');
        // Keeps writing until a write fails for a reason other than EINTR, which leaves no free
        // block.
        while (::write(filler, block.constData(), size_t(block.size())) > 0 || errno == EINTR) {
        }
        ::close(filler);
        // 16384 bytes cannot fit, so the replace must report ENOSPC, keep the old contents and
        // leave no temporary file.
        const QString error = safefile::replaceFile(target, QByteArray(16384, 'n'));
        std::string problems;
        if (error != qt_error_string(ENOSPC))
            problems += "reason [" + error.toStdString() + "]; ";
        if (contents(target) != old)
            problems += "old file changed to " + std::to_string(contents(target).size()) + " bytes; ";
        if (const QStringList left = strays(folder, {"settings.json", "filler"}); !left.isEmpty())
            problems += "left over: " + left.join(' ').toStdString();
        return problems;
    });
    // When the child could not set up the tiny disk, the test is skipped rather than failed.
    if (report.rfind("SKIP", 0) == 0)
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "");
}

} // namespace
