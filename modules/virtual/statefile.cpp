/*
 * Reads, writes and merges the text file that keeps virtual units' registers between runs.
 * ReadStoredUnits guards the open and the size, then ParseStoredUnits checks the header and each
 * unit line through ParseUnitLine, dropping everything on the first fault. FormatStoredUnits
 * produces the same layout back, and WriteStoredUnits replaces the file through a temporary file
 * and a rename. MergeChanges and FolderLock let several processes fold their own changes into one
 * file; the caller holds the lock across the read, the merge and the write.
 */
#include "statefile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vdev {
namespace {

// The first line that is not a comment must be exactly this text.
constexpr std::string_view kHeader = "vk40r-virtual-units 1";
constexpr std::string_view kComment =
    "# Registers 0 to 63 of each virtual unit, by serial number. `scripts/virtual-unit reset` clears them.";
// Far beyond any real use (a unit takes 330 bytes); bounds what a stray file costs.
constexpr std::size_t kMaxFileSize = 1 << 20;
constexpr std::size_t kMaxSerial = 127;

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The serial ends at the first space, and the rest must be 64 groups, each one space and 4 hex
// digits, with nothing after. "A 0001 0002" fails with "register 2 missing". " 00012" is refused
// as five digits rather than read as two registers.
bool ParseUnitLine(std::string_view line, std::string &serial, Registers &registers, std::string &fault)
{
    const std::size_t space = line.find(' ');
    serial = std::string(line.substr(0, space));
    if (!CanStoreSerial(serial)) {
        fault = "no valid serial number";
        return false;
    }
    // rest keeps its leading space, so each group is checked as a space and then four digits.
    std::string_view rest = space == std::string_view::npos ? std::string_view{} : line.substr(space);
    for (int reg = 0; reg < kRegisterCount; ++reg) {
        if (rest.size() < 5 || rest[0] != ' ') {
            fault = "register " + std::to_string(reg) + " missing";
            return false;
        }
        const bool fourDigits =
            std::all_of(rest.begin() + 1, rest.begin() + 5, [](char c) { return HexDigit(c) >= 0; }) &&
            !(rest.size() > 5 && HexDigit(rest[5]) >= 0);
        if (!fourDigits) {
            fault = "register " + std::to_string(reg) + " is not 4 hex digits";
            return false;
        }
        unsigned value = 0;
        for (int k = 1; k <= 4; ++k)
            value = value << 4 | static_cast<unsigned>(HexDigit(rest[k]));
        registers[reg] = static_cast<std::uint16_t>(value);
        rest.remove_prefix(5);
    }
    // Even a single trailing space after register 63 is refused.
    if (!rest.empty()) {
        fault = "text after register " + std::to_string(kRegisterCount - 1);
        return false;
    }
    return true;
}

// Loops over short writes. On false, errno holds the reason, and WriteStoredUnits reads it right
// after.
bool WriteAll(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = EIO; // no progress and no reason given
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// Rejects space, control bytes and 0x7F, so a serial can never contain the field separator or a
// line end. Bytes from 0x80 up pass.
bool CanStoreSerial(std::string_view serial)
{
    if (serial.empty() || serial.size() > kMaxSerial)
        return false;
    for (unsigned char c : serial)
        if (c <= 0x20 || c == 0x7F)
            return false;
    return true;
}

// Comment lines are skipped anywhere, before the header too. Each line must end in '\n', so a file
// cut off in mid-line is refused. An empty line after the header fails as "no valid serial
// number". Text holding only comments, or nothing at all, gives "empty".
bool ParseStoredUnits(std::string_view text, StoredUnits &units, std::string &error)
{
    units.clear();
    int number = 0;
    bool headerSeen = false;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            error = "line " + std::to_string(number) + ": cut short (no line end)";
            units.clear();
            return false;
        }
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (!line.empty() && line[0] == '#')
            continue;
        std::string fault;
        if (!headerSeen) {
            if (line != kHeader)
                fault = "not a virtual-unit state file (\"" + std::string(kHeader) + "\" expected)";
            headerSeen = true;
        } else {
            std::string serial;
            Registers registers{};
            // The same serial twice refuses the whole file.
            if (ParseUnitLine(line, serial, registers, fault) && !units.emplace(serial, registers).second)
                fault = "serial number " + serial + " a second time";
        }
        if (!fault.empty()) {
            error = "line " + std::to_string(number) + ": " + fault;
            units.clear();
            return false;
        }
    }
    if (!headerSeen) {
        error = "empty";
        return false;
    }
    return true;
}

std::string FormatStoredUnits(const StoredUnits &units)
{
    std::string text;
    // Reserves roughly enough space that appending does not reallocate for the longest serials.
    text.reserve(100 + units.size() * (kMaxSerial + 5 * kRegisterCount));
    text.append(kHeader).append("\n").append(kComment).append("\n");
    char word[8];
    for (const auto &[serial, registers] : units) {
        text += serial;
        for (std::uint16_t value : registers) {
            // " %04x" is 5 characters plus NUL in word[8]. It writes lowercase hex, and HexDigit
            // reads either case.
            std::snprintf(word, sizeof word, " %04x", value);
            text += word;
        }
        text += '\n';
    }
    return text;
}

// O_NOFOLLOW refuses a symlink in the file's place. A missing file returns true with units empty.
bool ReadStoredUnits(const std::string &path, StoredUnits &units, std::string &error)
{
    units.clear();
    // Non-blocking, so that a FIFO planted in its place cannot hang the open.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        error = std::strerror(errno);
        return false;
    }
    // Every failure after the open goes through here, so the descriptor is closed on each path.
    const auto fail = [fd, &error](std::string reason) {
        close(fd);
        error = std::move(reason);
        return false;
    };
    const std::string tooLarge = "larger than " + std::to_string(kMaxFileSize) + " bytes";
    struct stat info;
    if (fstat(fd, &info) != 0)
        return fail(std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return fail("not a regular file");
    if (static_cast<std::size_t>(info.st_size) > kMaxFileSize)
        return fail(tooLarge);
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(std::strerror(errno));
        if (n == 0)
            break;
        // The size is checked again while reading, because fstat only saw the size at the start.
        if (text.size() + static_cast<std::size_t>(n) > kMaxFileSize)
            return fail(tooLarge); // it grew while being read
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return ParseStoredUnits(text, units, error);
}

// The temporary file sits beside path, so the rename stays on one filesystem and replaces the file
// in one step. fsync runs before the rename, so the name never points at unwritten data. On any
// failure the temporary file is removed and the old file stays as it was.
bool WriteStoredUnits(const std::string &path, const StoredUnits &units, std::string &error)
{
    const std::string text = FormatStoredUnits(units);
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot make a file beside " + path + ": " + std::strerror(errno);
        return false;
    }
    // Only the first errno is kept, since a later close or rename could overwrite it.
    int failure = 0;
    if (!WriteAll(fd, text) || fsync(fd) != 0)
        failure = errno;
    if (close(fd) != 0 && !failure)
        failure = errno;
    if (!failure && rename(temporary.c_str(), path.c_str()) != 0)
        failure = errno;
    if (failure) {
        unlink(temporary.c_str());
        error = "cannot write " + path + ": " + std::strerror(failure);
        return false;
    }
    return true;
}

// Example: register 2 has baseline 3 and current 5, and the file holds 4 from another process, so
// it becomes 5. Register 6 has baseline and current both 200, and the file holds 300, which stays.
void MergeChanges(StoredUnits &units, const std::vector<UnitChange> &changes)
{
    for (const UnitChange &change : changes) {
        auto [it, added] = units.emplace(change.serial, change.current);
        if (added)
            continue;
        for (int reg = 0; reg < kRegisterCount; ++reg)
            if (change.current[reg] != change.baseline[reg])
                it->second[reg] = change.current[reg];
    }
}

// The lock is taken on the folder, not on units.state. The rename replaces that file, so a lock on
// the old file would not hold off the next writer. The call blocks until the lock is granted and
// retries on EINTR. On failure Locked() is false.
FolderLock::FolderLock(const std::string &folder)
{
    fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0)
        return;
    while (flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd_);
            fd_ = -1;
            return;
        }
    }
}

FolderLock::~FolderLock()
{
    if (fd_ >= 0)
        close(fd_); // releases the lock
}

} // namespace vdev
