// The state file of the virtual units: strict reading, safe writing, merging.
#include "virtual/statefile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using vdev::Registers;
using vdev::StoredUnits;

// Tests vdev's state-file code. FormatStoredUnits and ParseStoredUnits must round-trip, and a
// faulty text must be refused as a whole, naming its line. ReadStoredUnits must refuse anything
// but a regular file, and WriteStoredUnits must replace the file in one piece with mode 0600 and
// keep the old file when a write fails. MergeChanges must fold a session's changes in register by
// register. Counting and UnitLine build register sets and file lines, TempFolder gives each file
// test a fresh folder under /tmp that is removed afterwards, and WriteText and ReadText move whole
// files as bytes.
Registers Counting(std::uint16_t first)
{
    Registers registers{};
    for (int reg = 0; reg < vdev::kRegisterCount; ++reg)
        registers[reg] = static_cast<std::uint16_t>(first + reg);
    return registers;
}

// Builds one unit line: the serial, then count copies of word each after one space, then a
// newline. An empty serial makes the line start with a space, and a count other than 64 or a bad
// word gives the faulty lines below.
std::string UnitLine(const std::string &serial, int count = vdev::kRegisterCount, const char *word = "0001")
{
    std::string line = serial;
    for (int k = 0; k < count; ++k)
        line += std::string(" ") + word;
    return line + "\n";
}

// The first line every state file must have; the same text with format number 2 is refused below.
const std::string kHeader = "vk40r-virtual-units 1\n";

class TempFolder {
public:
    TempFolder()
    {
        char pattern[] = "/tmp/vk-statefile-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempFolder() { fs::remove_all(path_); }
    const std::string &Path() const { return path_; }
    std::string File(const char *name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteText(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string &path)
{
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

TEST(StateFile, WrittenUnitsReadBackEqual)
{
    // Counting(0xFFC0) ends at 0xFFC0 + 63 = 0xFFFF, so both the highest register value and a
    // non-ASCII serial must survive the round trip.
    const StoredUnits units{{"VK40R-0001", Counting(0)}, {"Б-7", Counting(0xFFC0)}};
    StoredUnits read;
    std::string error;
    ASSERT_TRUE(vdev::ParseStoredUnits(vdev::FormatStoredUnits(units), read, error)) << error;
    EXPECT_EQ(read, units);

    // An empty set must also format to a text that parses; a text that is itself empty is refused
    // as "empty".
    StoredUnits none;
    ASSERT_TRUE(vdev::ParseStoredUnits(vdev::FormatStoredUnits({}), none, error)) << error;
    EXPECT_TRUE(none.empty());
}

TEST(StateFile, AFaultyFileIsRefusedWholeWithItsLine)
{
    struct Case {
        const char *what;
        std::string text;
        const char *error;
    };
    const std::string good = UnitLine("VK40R-0001");
    // In "cut short", dropping the last 10 characters removes the newline and leaves the last word
    // as " 00". "two spaces" puts an extra space before register 0. The DOS case leaves a carriage
    // return after register 63.
    const Case cases[] = {
        {"empty", "", "empty"},
        {"another file", "[General]\nunit/serial=VK40R-0001\n", "line 1: not a virtual-unit state file"},
        {"a newer format", "vk40r-virtual-units 2\n" + good, "line 1: not a virtual-unit state file"},
        {"cut short", kHeader + good.substr(0, good.size() - 10), "line 2: cut short"},
        {"no serial number", kHeader + UnitLine(""), "line 2: no valid serial number"},
        {"a control byte in the serial", kHeader + UnitLine("VK\x01"), "line 2: no valid serial number"},
        {"a register short", kHeader + good + UnitLine("VK40R-0002", 63), "line 3: register 63 missing"},
        {"a register more", kHeader + UnitLine("VK40R-0002", 65), "line 2: text after register 63"},
        {"not hex", kHeader + UnitLine("VK40R-0002", 64, "00g1"), "line 2: register 0 is not 4 hex digits"},
        {"five digits", kHeader + UnitLine("VK40R-0002", 64, "00001"), "line 2: register 0 is not 4 hex digits"},
        {"a sign", kHeader + UnitLine("VK40R-0002", 64, "-001"), "line 2: register 0 is not 4 hex digits"},
        {"two spaces", kHeader + "VK40R-0002 " + UnitLine("", 64).substr(0), "line 2: register 0 is not 4 hex"},
        {"DOS line ends", kHeader + good.substr(0, good.size() - 1) + "\r\n", "line 2: text after register 63"},
        {"a serial number twice", kHeader + good + good, "line 3: serial number VK40R-0001 a second time"},
        {"a NUL byte", kHeader + std::string("VK\0", 3) + good, "line 2: no valid serial number"},
    };
    for (const Case &c : cases) {
        // units starts non-empty, so each case also shows that a refusal clears it rather than
        // keeping old or half-read units.
        StoredUnits units{{"left over", Counting(1)}};
        std::string error;
        EXPECT_FALSE(vdev::ParseStoredUnits(c.text, units, error)) << c.what;
        EXPECT_TRUE(units.empty()) << c.what;
        // rfind with position 0 can only match at the start, so this compares the expected error
        // as a prefix and the parser's message may go on.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.what << ": " << error;
    }
}

TEST(StateFile, CommentLinesAreSkipped)
{
    StoredUnits units;
    std::string error;
    // Comment lines are skipped both before and after the header. Register 63 then holds 1,
    // because every word of UnitLine defaults to 0001.
    ASSERT_TRUE(vdev::ParseStoredUnits("# a note\n" + kHeader + "# another\n" + UnitLine("VK40R-0003"), units,
                                       error))
        << error;
    ASSERT_EQ(units.count("VK40R-0003"), 1u);
    EXPECT_EQ(units["VK40R-0003"][63], 1);
}

TEST(StateFile, SerialNumbersItCanHold)
{
    // A serial may have at most 127 characters; 128 characters, an empty serial, a space, a tab or
    // a DEL character are all refused.
    EXPECT_TRUE(vdev::CanStoreSerial("VK40R-0001"));
    EXPECT_TRUE(vdev::CanStoreSerial(std::string(127, 'x')));
    for (const std::string &serial : {std::string(), std::string(128, 'x'), std::string("a b"),
                                     std::string("a\tb"), std::string("a\x7f")})
        EXPECT_FALSE(vdev::CanStoreSerial(serial)) << serial;
}

TEST(StateFile, ReadingAMissingFileGivesNoUnits)
{
    TempFolder folder;
    // A missing file is not an error: the call succeeds and clears what units held.
    StoredUnits units{{"left over", Counting(1)}};
    std::string error;
    EXPECT_TRUE(vdev::ReadStoredUnits(folder.File("units.state"), units, error)) << error;
    EXPECT_TRUE(units.empty());
}

// What else may stand at the path: refused at once, never waited on.
TEST(StateFile, ReadingAnythingButARegularFileIsRefused)
{
    TempFolder folder;
    const std::string path = folder.File("units.state");
    struct Case {
        const char *what;
        void (*make)(const std::string &path, const TempFolder &folder);
        const char *error;
    };
    // A FIFO blocks an ordinary open until a writer comes, so a read that waited on it would hang
    // this loop instead of failing it.
    const Case cases[] = {
        {"a FIFO", [](const std::string &p, const TempFolder &) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "not a regular file"},
        {"a folder", [](const std::string &p, const TempFolder &) { fs::create_directory(p); },
         "not a regular file"},
        {"a symbolic link",
         [](const std::string &p, const TempFolder &f) {
             // The link's target is a valid file holding just the header, so the refusal can only
             // come from the link itself.
             WriteText(f.File("elsewhere"), kHeader);
             fs::create_symlink(f.File("elsewhere"), p);
         },
         "Too many levels of symbolic links"},
        {"a huge file",
         [](const std::string &p, const TempFolder &) {
             WriteText(p, kHeader);
             // (1 << 20) + 1 = 1048577 bytes, one above the limit the error names; resize_file
             // pads the file with zero bytes.
             fs::resize_file(p, (1 << 20) + 1);
         },
         "larger than 1048576 bytes"},
    };
    for (const Case &c : cases) {
        // Each case starts from an empty path, because the previous case left a FIFO, a folder or
        // a link there.
        fs::remove_all(path);
        c.make(path, folder);
        StoredUnits units;
        std::string error;
        EXPECT_FALSE(vdev::ReadStoredUnits(path, units, error)) << c.what;
        // Unlike the parse errors, these messages are compared whole.
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST(StateFile, WritingReplacesTheFileWholeAndLeavesNothingElse)
{
    TempFolder folder;
    const std::string path = folder.File("units.state");
    // An old file with other content must be replaced, not appended to.
    WriteText(path, "old\n");
    const StoredUnits units{{"VK40R-0001", Counting(7)}};
    std::string error;
    ASSERT_TRUE(vdev::WriteStoredUnits(path, units, error)) << error;
    EXPECT_EQ(ReadText(path), vdev::FormatStoredUnits(units));
    // Exactly one entry is left in the folder, so no temporary file from the write remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator{}), 1);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The result allows owner read and write only, permission bits 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A write cut short (a full disk, a file size limit): the write fails with a
// message naming the file, and the old file stays as it was.
TEST(StateFile, AFailedWriteKeepsTheOldFile)
{
    TempFolder folder;
    const std::string path = folder.File("units.state");
    WriteText(path, kHeader);
    rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 100; // one unit takes more
    // With SIGXFSZ ignored, going past the limit makes the write fail with EFBIG instead of ending
    // the process; the previous handler is put back afterwards.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const bool written = vdev::WriteStoredUnits(path, {{"VK40R-0001", Counting(1)}}, error);
    // The limit is restored before any check, so a failing expectation cannot leave later tests
    // with a 100-byte file size limit.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(written);
    // The message is the path followed by the system's text for EFBIG.
    EXPECT_EQ(error, "cannot write " + path + ": File too large");
    EXPECT_EQ(ReadText(path), kHeader);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator{}), 1)
        << "the temporary file is removed";
}

TEST(StateFile, ChangesMergeRegisterByRegister)
{
    // Register 1 changed in this session (baseline 1, now 7), so 7 replaces the stored 101.
    // Register 2 equals its baseline, so the stored 102 stays even though 555 differs from it.
    // Every other register equals its baseline and keeps 100 + reg.
    const Registers stored = Counting(100);
    Registers baseline = Counting(0);
    Registers current = baseline;
    current[1] = 7;      // changed here
    baseline[2] = 555;   // stale baseline, unchanged here: what is stored stays
    current[2] = 555;

    StoredUnits units{{"VK40R-0001", stored}};
    // Each change entry gives serial, current and baseline, in that order.
    vdev::MergeChanges(units, {{"VK40R-0001", current, baseline}, {"VK40R-0002", current, baseline}});
    Registers expected = stored;
    expected[1] = 7;
    EXPECT_EQ(units["VK40R-0001"], expected);
    EXPECT_EQ(units["VK40R-0002"], current) << "a unit not stored yet is taken whole";
}

} // namespace
