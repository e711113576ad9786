// Unit identity, the preferred unit and access advice in the device core, on
// the virtual module with and without its optional entry points. Each module
// is loaded by its path, so both live in this one process, each with its own
// simulated bus.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <dlfcn.h>

#include "device/accessadvice.h"
#include "device/driverlibrary.h"
#include "device/unitlist.h"
#include "modules/core/status.h"
#include "vdcontrol.h"

namespace {

// Both builds share one file name, so each is loaded by its directory; hasIdentity() tells the two
// apart by comparing the test parameter with this path.
const std::string kFullModule = VK_VIRTUAL_DIR "/wdapi1010.dll";
const std::string kNoIdentityModule = VK_NO_IDENTITY_DIR "/wdapi1010.dll";

// The control interface of one loaded copy of the module.
struct Bus {
// Each field takes the exact type of the function vdcontrol.h declares and starts null, so a name
// the module lacks stays null rather than holding garbage.
#define VK_CONTROL_FIELD(n) decltype(&::n) n = nullptr;
    VK_CONTROL_FIELD(VD_Reset)
    VK_CONTROL_FIELD(VD_Plug)
    VK_CONTROL_FIELD(VD_PlugIdentified)
    VK_CONTROL_FIELD(VD_Unplug)
    VK_CONTROL_FIELD(VD_WaitIdle)
    VK_CONTROL_FIELD(VD_SetIdentity)
    VK_CONTROL_FIELD(VD_AddUnopened)
    VK_CONTROL_FIELD(VD_RemoveUnopened)
    VK_CONTROL_FIELD(VD_FailIdentity)
#undef VK_CONTROL_FIELD

    explicit Bus(void *module)
    {
// The lookup goes through the given handle, not the global namespace, so each Bus drives the
// simulated bus of its own loaded copy; dlsym gives null for a name the module does not export.
#define VK_BIND(n) n = reinterpret_cast<decltype(n)>(dlsym(module, #n));
        VK_BIND(VD_Reset) VK_BIND(VD_Plug) VK_BIND(VD_PlugIdentified) VK_BIND(VD_Unplug)
        VK_BIND(VD_WaitIdle) VK_BIND(VD_SetIdentity) VK_BIND(VD_AddUnopened) VK_BIND(VD_RemoveUnopened)
        VK_BIND(VD_FailIdentity)
#undef VK_BIND
    }
};

// Each test below runs once per module given at INSTANTIATE_TEST_SUITE_P, the full one and the one
// without identity entry points.
class UnitsOn : public ::testing::TestWithParam<std::string> {
protected:
    // A failed ASSERT here returns from SetUp, which is why VD_Reset is checked for null before
    // the reset call.
    void SetUp() override
    {
        ASSERT_TRUE(bindDriverLibrary(library, GetParam().c_str()).ok());
        bus = std::make_unique<Bus>(library.module);
        ASSERT_NE(bus->VD_Reset, nullptr);
        bus->VD_Reset();  // no unit plugged: every test plugs its own
    }
    // The list goes first, while the library it was built on is still loaded; bus may be null when
    // SetUp stopped before creating it.
    void TearDown() override
    {
        units.reset();
        if (bus)
            bus->VD_Reset();
        unloadDriverLibrary(library);
    }
    bool hasIdentity() const { return GetParam() == kFullModule; }

    // Waiting for the bus to go idle lets the arrivals of units plugged before the call reach the
    // list before the test reads it; EXPECT is used because an ASSERT cannot return a reference.
    UnitList &start()
    {
        units = std::make_unique<UnitList>(library);
        EXPECT_EQ(units->start(), UnitList::StartOutcome::Started);
        bus->VD_WaitIdle();
        return *units;
    }

    DriverLibrary library;
    std::unique_ptr<Bus> bus;
    std::unique_ptr<UnitList> units;
};

TEST_P(UnitsOn, UnitsCarryTheirIdentityWhenTheModuleReportsIt)
{
    bus->VD_PlugIdentified("SN-A", "3-1.2");
    // An empty serial still counts as identity when a bus path comes with it, so seen[1] gets the
    // "without serial number" wording rather than the numbered fallback.
    bus->VD_PlugIdentified("", "3-1.4");  // a unit without a serial number
    UnitList &list = start();
    const QList<UnitInfo> seen = list.units();
    ASSERT_EQ(seen.size(), 2);
    EXPECT_TRUE(seen[0].active);
    if (hasIdentity()) {
        EXPECT_EQ(seen[0].serial, "SN-A");
        EXPECT_EQ(seen[0].busPath, "3-1.2");
        EXPECT_EQ(seen[1].serial, "");
        EXPECT_EQ(seen[1].busPath, "3-1.4");
        // The number passed in is the unit's place, used only when the unit has no identity: on
        // the NoIdentity module seen[1] with 2 gives "устройство 2".
        EXPECT_EQ(unitName(seen[0], 1), "SN-A, порт 3-1.2");
        EXPECT_EQ(unitName(seen[1], 2), "без серийного номера, порт 3-1.4");
        EXPECT_EQ(unitIdentityText(seen[0]), "Серийный номер: SN-A\nПорт USB: 3-1.2");
        EXPECT_EQ(unitIdentityText(seen[1]), "Серийный номер: нет\nПорт USB: 3-1.4");
    } else {
        // Without the optional entry points binding leaves them null instead of failing, and the
        // list still starts.
        EXPECT_EQ(library.WDU_GetDeviceIdentity, nullptr);
        EXPECT_EQ(library.WDU_GetUnopenedDevices, nullptr);
        for (const UnitInfo &unit : seen) {
            EXPECT_FALSE(unit.hasIdentity());
            EXPECT_TRUE(unitIdentityText(unit).isEmpty());
        }
        EXPECT_EQ(unitName(seen[1], 2), "устройство 2");
    }
}

// The remembered serial number makes its unit active when it arrives, once;
// on a module that cannot say, the first unit stays active.
TEST_P(UnitsOn, PreferredSerialNumberTakesOverOnceAndLaterArrivalsDoNot)
{
    bus->VD_PlugIdentified("SN-A", "1-1");
    const int second = bus->VD_PlugIdentified("SN-B", "1-2");
    units = std::make_unique<UnitList>(library);
    // The preference is set before start, so it applies to the units already plugged when the list
    // first sees them.
    units->preferSerial(QStringLiteral("SN-B"));
    ASSERT_EQ(units->start(), UnitList::StartOutcome::Started);
    bus->VD_WaitIdle();
    QList<UnitInfo> seen = units->units();
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[1].active, hasIdentity());
    // With identity, the preference is used up once SN-B becomes active and reads back empty;
    // without it nothing matched and the serial is kept.
    EXPECT_EQ(units->preferredSerial().isEmpty(), hasIdentity());

    // Another arrival, even one with the same serial number, takes nothing.
    const quint64 active = units->activeUnit().id;
    bus->VD_PlugIdentified("SN-B", "1-3");
    bus->VD_WaitIdle();
    EXPECT_EQ(units->activeUnit().id, active);
    // Replugging SN-B at its old port after the preference is spent gives a third entry: SN-A,
    // SN-B at 1-3, then the new 1-2, which stays inactive.
    if (hasIdentity()) {
        bus->VD_Unplug(second);
        bus->VD_WaitIdle();
        bus->VD_PlugIdentified("SN-B", "1-2");
        bus->VD_WaitIdle();
        seen = units->units();
        ASSERT_EQ(seen.size(), 3);
        EXPECT_EQ(seen.last().busPath, "1-2");
        EXPECT_FALSE(seen.last().active);
    }
}

TEST_P(UnitsOn, UnopenedUnitsAsTheModuleListsThem)
{
    UnitList &list = start();
    bus->VD_AddUnopened(wdcore::kStatusAccessDenied, "1-4", "/dev/bus/usb/001/005");
    // A null device path comes back as an empty string, as the expected list shows.
    bus->VD_AddUnopened(wdcore::kStatusBusy, "2-1.3", nullptr);
    if (!hasIdentity()) {
        EXPECT_TRUE(list.unopenedUnits().isEmpty());
        return;
    }
    const QList<UnopenedUnit> expected{{wdcore::kStatusAccessDenied, "1-4", "/dev/bus/usb/001/005"},
                                       {wdcore::kStatusBusy, "2-1.3", ""}};
    EXPECT_EQ(list.unopenedUnits(), expected);
    // More than the first call has room for.
    for (int i = 0; i < 7; ++i)
        bus->VD_AddUnopened(wdcore::kStatusBusy, QByteArray("5-").append(QByteArray::number(i)).constData(), "");
    // 9 is the 2 added above plus the 7 from the loop, and "5-6" last shows the module's order is
    // kept across the larger fetch.
    const QList<UnopenedUnit> many = list.unopenedUnits();
    ASSERT_EQ(many.size(), 9);
    EXPECT_EQ(many.last().busPath, "5-6");
    bus->VD_RemoveUnopened("1-4");
    EXPECT_EQ(list.unopenedUnits().first().busPath, "2-1.3");
    // Once stopped, the list reports no unopened units even though the module still holds them.
    list.stop();
    EXPECT_TRUE(list.unopenedUnits().isEmpty());
}

// The name generator turns each module path into a readable suffix for the test names.
INSTANTIATE_TEST_SUITE_P(Modules, UnitsOn, ::testing::Values(kFullModule, kNoIdentityModule),
                         [](const auto &info) { return info.param == kFullModule ? "Full" : "NoIdentity"; });

// A unit whose identity cannot be read is still used, known by its order.
TEST(UnitIdentity, FailedIdentityLeavesTheUnitUsable)
{
    DriverLibrary library;
    ASSERT_TRUE(bindDriverLibrary(library, kFullModule.c_str()).ok());
    ASSERT_NE(library.WDU_GetDeviceIdentity, nullptr);
    Bus bus(library.module);
    bus.VD_Reset();
    bus.VD_Plug();
    // The failure is armed before start, so the very first identity query for the plugged unit
    // fails.
    bus.VD_FailIdentity(wdcore::kStatusFailed);
    {
        // The list lives in its own scope so it is destroyed before the bus reset and the unload
        // below.
        UnitList list(library);
        ASSERT_EQ(list.start(), UnitList::StartOutcome::Started);
        bus.VD_WaitIdle();
        const QList<UnitInfo> seen = list.units();
        ASSERT_EQ(seen.size(), 1);
        EXPECT_TRUE(seen[0].active);
        EXPECT_FALSE(seen[0].hasIdentity());
        EXPECT_TRUE(list.activeUnit());
    }
    bus.VD_Reset();
    unloadDriverLibrary(library);
}

TEST(AccessAdvice, EachReasonHasItsTextAndFix)
{
    DriverLibrary library;
    ASSERT_TRUE(bindDriverLibrary(library, kFullModule.c_str()).ok());
    const QString command = QStringLiteral("sudo udevadm control --reload-rules && sudo udevadm trigger");
    struct Case {
        UnopenedUnit unit;
        QString problem;
        QString brief;
        QString fixContains;
    };
    // The I/O case's expected text is built from the library's own status text, so the advice is
    // checked to quote it with the status in lowercase hex.
    const QString ioError = library.statusText(wdcore::kStatusIoError);
    const Case cases[] = {
        {{wdcore::kStatusAccessDenied, "1-1", "/dev/bus/usb/001/005"},
         "Нет доступа к устройству 1-1 (/dev/bus/usb/001/005)", "Нет доступа к устройству 1-1", command},
        {{wdcore::kStatusAccessDenied, "1-1", ""}, "Нет доступа к устройству 1-1", "Нет доступа к устройству 1-1",
         command},
        {{wdcore::kStatusBusy, "1-1", "/dev/bus/usb/001/005"}, "Устройство 1-1 занято другой программой",
         "Устройство 1-1 занято другой программой", "Закройте программу"},
        {{wdcore::kStatusIoError, "2-3", ""}, "Устройство 2-3 не открыто: " + ioError + " (0x5d000006)",
         "Устройство 2-3 не открыто", "подсоедините снова"},
    };
    for (const Case &c : cases) {
        // An empty device path drops the parenthesised path, as the first two cases differ only in
        // that.
        const AccessAdvice advice = accessAdvice(c.unit, library, command);
        EXPECT_EQ(advice.problem, c.problem);
        EXPECT_EQ(advice.brief, c.brief);
        EXPECT_TRUE(advice.fix.contains(c.fixContains)) << advice.fix.toStdString();
        EXPECT_EQ(advice.text(), advice.problem + "\n" + advice.fix);
    }
    // The window opens the unit by itself once it may; a command is run again.
    const UnopenedUnit denied{wdcore::kStatusAccessDenied, "1-1", ""};
    // The default wording assumes the window reopens the unit itself; AdviceFor::CommandLine asks
    // for the command to be repeated instead.
    EXPECT_TRUE(accessAdvice(denied, library, command).fix.endsWith("Устройство откроется само, подсоединять его заново не нужно."));
    EXPECT_TRUE(accessAdvice(denied, library, command, AdviceFor::CommandLine)
                    .fix.endsWith("Затем повторите команду; подсоединять устройство заново не нужно."));
    unloadDriverLibrary(library);
}

// The command fits where the program is: installed with its rule where udev
// reads it, only a reload; otherwise the rule found is copied to /etc.
TEST(AccessAdvice, RuleCommandFitsWhereTheProgramIs)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir dir(root.path());
    // Each call creates an empty file at the relative path, making its folders first; only the
    // file's presence matters.
    const auto make = [&](const QString &relative) {
        dir.mkpath(QFileInfo(dir.filePath(relative)).path());
        QFile file(dir.filePath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    };
    const QString reload = QStringLiteral("sudo udevadm control --reload-rules && sudo udevadm trigger");
    const QString rule = QLatin1String(kUdevRuleFileName);
    make("usr/bin/vk40rconfig");
    make("usr/lib/udev/rules.d/" + rule);
    make("opt/vk/bin/vk40rconfig");
    make("opt/vk/lib/udev/rules.d/" + rule);
    // A build tree keeps the rule next to the program, and a bare install has none, so it falls
    // back to the source rule.
    make("build/bin/" + rule);
    // The space in this folder name forces the copied path to be quoted in the bare case.
    make("src dir/packaging/" + rule);
    dir.mkpath("bare/bin");
    // Only this folder counts as read by udev, so just the usr/bin install gets a plain reload.
    const QStringList udevDirs{dir.filePath("usr/lib/udev/rules.d")};
    const QString source = dir.filePath("src dir/packaging/" + rule);
    // Rules found next to the program appear by canonical path, while the given source path is
    // used as written; the temporary folder may sit behind a symlink.
    const QString canonicalRoot = QFileInfo(root.path()).canonicalFilePath();

    struct Case {
        const char *programDir;
        QString expected;
    };
    const Case cases[] = {
        {"usr/bin", reload},
        {"opt/vk/bin", "sudo cp " + canonicalRoot + "/opt/vk/lib/udev/rules.d/" + rule + " /etc/udev/rules.d/ && " + reload},
        {"build/bin", "sudo cp " + canonicalRoot + "/build/bin/" + rule + " /etc/udev/rules.d/ && " + reload},
        {"bare/bin", "sudo cp '" + dir.filePath("src dir/packaging/") + rule + "' /etc/udev/rules.d/ && " + reload},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.programDir);
        EXPECT_EQ(udevRuleCommand(dir.filePath(c.programDir), source, udevDirs), c.expected);
    }
    // This test program runs from the build tree: the source tree's rule.
    EXPECT_EQ(udevRuleCommand(), "sudo cp " VK_SOURCE_DIR "/packaging/" + rule + " /etc/udev/rules.d/ && " + reload);
}

} // namespace
