#include "statefile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vdev {
namespace {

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

bool ParseUnitLine(std::string_view line, std::string &serial, Registers &registers, std::string &fault)
{
    const std::size_t space = line.find(' ');
    serial = std::string(line.substr(0, space));
    if (!CanStoreSerial(serial)) {
        fault = "no valid serial number";
        return false;
    }
    std::string_view rest = space == std::string_view::npos ? std::string_view{} : line.substr(space);
    for (int reg = 0; reg < kRegisterCount; ++reg) {
        if (rest.size() < 5 || rest[0] != ' ') {
            fault = "register " + std::to_string(reg) + " missing";
            return false;
        }
        unsigned value = 0;
        for (int k = 1; k <= 4; ++k) {
            const int digit = HexDigit(rest[k]);
            if (digit < 0) {
                fault = "register " + std::to_string(reg) + " is not 4 hex digits";
                return false;
            }
            value = value << 4 | static_cast<unsigned>(digit);
        }
        registers[reg] = static_cast<std::uint16_t>(value);
        rest.remove_prefix(5);
    }
    if (!rest.empty()) {
        fault = "more than " + std::to_string(kRegisterCount) + " registers";
        return false;
    }
    return true;
}

bool WriteAll(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool CanStoreSerial(std::string_view serial)
{
    if (serial.empty() || serial.size() > kMaxSerial)
        return false;
    for (unsigned char c : serial)
        if (c <= 0x20 || c == 0x7F)
            return false;
    return true;
}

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
    text.reserve(100 + units.size() * (kMaxSerial + 5 * kRegisterCount));
    text.append(kHeader).append("\n").append(kComment).append("\n");
    char word[8];
    for (const auto &[serial, registers] : units) {
        text += serial;
        for (std::uint16_t value : registers) {
            std::snprintf(word, sizeof word, " %04x", value);
            text += word;
        }
        text += '\n';
    }
    return text;
}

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
    struct stat info;
    std::string text;
    bool ok = fstat(fd, &info) == 0;
    if (!ok)
        error = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        ok = false, error = "not a regular file";
    else if (static_cast<std::size_t>(info.st_size) > kMaxFileSize)
        ok = false, error = "larger than " + std::to_string(kMaxFileSize) + " bytes";
    char buffer[16384];
    while (ok) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false, error = std::strerror(errno);
        } else if (n == 0) {
            break;
        } else if (text.size() + static_cast<std::size_t>(n) > kMaxFileSize) {
            ok = false, error = "larger than " + std::to_string(kMaxFileSize) + " bytes";
        } else {
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return ok && ParseStoredUnits(text, units, error);
}

bool WriteStoredUnits(const std::string &path, const StoredUnits &units, std::string &error)
{
    const std::string text = FormatStoredUnits(units);
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot make a file beside " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = WriteAll(fd, text) && fsync(fd) == 0;
    int savedErrno = errno;
    if (close(fd) != 0 && ok)
        ok = false, savedErrno = errno;
    if (ok && rename(temporary.c_str(), path.c_str()) != 0)
        ok = false, savedErrno = errno;
    if (!ok) {
        unlink(temporary.c_str());
        error = "cannot write " + path + ": " + std::strerror(savedErrno);
    }
    return ok;
}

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
