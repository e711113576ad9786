// The registers of virtual units between runs, by serial number: a text file
//   vk40r-virtual-units 1
//   VK40R-0001 0000 0001 0003 ... (64 registers, 4 hex digits each)
// Read strictly: a file with any fault is refused whole, and the caller goes
// on without it. Written whole to a temporary file beside it, flushed to disk
// and renamed over it, so a reader never sees half a file.
#pragma once

#include "registers.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vdev {

using StoredUnits = std::map<std::string, Registers>;

// A serial number the file can hold: 1 to 127 bytes, none blank or control.
bool CanStoreSerial(std::string_view serial);

// False, with the line and the fault in error, when text is not a whole,
// well-formed file; units is then left empty.
bool ParseStoredUnits(std::string_view text, StoredUnits &units, std::string &error);
std::string FormatStoredUnits(const StoredUnits &units);

// A missing file holds no units. Any other failure (not a regular file, too
// large, unreadable, malformed) gives false with the reason.
bool ReadStoredUnits(const std::string &path, StoredUnits &units, std::string &error);
bool WriteStoredUnits(const std::string &path, const StoredUnits &units, std::string &error);

// What one process changed in a unit since it last read or wrote it.
struct UnitChange {
    std::string serial;
    Registers current;
    Registers baseline;
};
// Takes into units every register a change moved off its baseline; the other
// registers keep what is stored, so two processes that changed different
// registers of a unit both keep their changes. A unit not stored yet is
// taken whole.
void MergeChanges(StoredUnits &units, const std::vector<UnitChange> &changes);

// An exclusive lock (flock) on a folder, for a read, merge and write of a
// file in it by one process at a time.
class FolderLock {
public:
    explicit FolderLock(const std::string &folder);
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    bool Locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace vdev
