// The unit list: on the virtual module (attach and detach order, the active
// unit, the status strip texts, set-up failures, threads), and with a module
// faked in place for descriptions the virtual one never sends.
#include "virtualunits.h"

#include <QCoreApplication>
#include <array>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using wdcore::kStatusIoError;

// Drives UnitList on the virtual module and records its signals from before start() onward.
class UnitListTest : public VirtualUnitsTest {
protected:
    void SetUp() override
    {
        VirtualUnitsTest::SetUp();
        // Connects the log after the base set-up, so every signal from start() on is recorded.
        watch();
    }
    void watch()
    {
        // A new log, because the scenarios replace the list and the old log's connections went
        // with the destroyed one.
        log = std::make_unique<SignalLog>();
        // Each signal is stored as "name args"; events() strips the name back off.
        log->watch(units.get(), &UnitList::activeUnitChanged, QStringLiteral("active"));
        log->watch(units.get(), &UnitList::unitAttached, QStringLiteral("attached"));
        log->watch(units.get(), &UnitList::statusTextChanged, QStringLiteral("status"));
        log->watch(units.get(), &UnitList::attachFailed, QStringLiteral("failed"));
    }
    // The events of one kind, without their names.
    QStringList events(const QString &name) const
    {
        QStringList found;
        for (const QString &e : log->events)
            if (e.startsWith(name + QLatin1Char(' ')))
                found << e.mid(name.size() + 1);
        return found;
    }
    // A transfer on the active unit's handle reaches this virtual unit.
    void expectActiveHandleReaches(int device)
    {
        const ActiveUnit active = units->activeUnit();
        ASSERT_TRUE(active);
        // The content of the request does not matter here; only how many requests the virtual unit
        // counts does.
        unsigned char request[256] = {0x03, 0x00, 0x01, 0x00, 0x01};
        std::uint32_t n = 0;
        const int before = VD_RequestCount(device);
        EXPECT_EQ(library.WDU_TransferBulk(active.handle, wdapi::kPipeOut, 0, 0, request, 256, &n, 500),
                  wdapi::kSuccess);
        // A rise of exactly one on this device shows the active handle belongs to it and not to
        // another unit.
        EXPECT_EQ(VD_RequestCount(device), before + 1);
    }

    std::unique_ptr<SignalLog> log;
};

// One row per sequence of plugs and unplugs, together with the end state the list must reach.
struct Scenario {
    const char *name;
    bool plugFirst;  // one unit plugged before start()
    // Receives the virtual ids in plug order; activeIndex indexes this vector.
    std::function<void(std::vector<int> &plugged)> steps;
    QString status;
    int activeIndex;      // in plugged, -1: none
    int count;
    // "0" means the list has no active unit.
    QStringList changes;  // activeUnitChanged ids in order
    QStringList attached; // unitAttached ids in order
};

// Plugs a unit and lets the list take it: a unit unplugged before its
// attach reaches the list is refused (its interface is gone by then).
void plugOne(std::vector<int> &ids)
{
    ids.push_back(VD_Plug());
    // Waiting after each plug lets the attach reach the list before any later unplug, which the
    // list would otherwise refuse.
    VD_WaitIdle();
}

void plugTwo(std::vector<int> &ids)
{
    plugOne(ids);
    plugOne(ids);
}

// For example, "the active one leaves": units 1 and 2 are plugged and the first is unplugged, so
// the active id goes 1 then 2, one unit remains, and it is plugged index 1.
const Scenario kScenarios[] = {
    {"attach after start", false, plugOne, kActiveStatus, 0, 1, {"1"}, {"1"}},
    {"present before start", true, [](auto &) {}, kActiveStatus, 0, 1, {"1"}, {"1"}},
    {"a second unit only joins the list", false, plugTwo, kActiveStatus, 0, 2, {"1"}, {"1", "2"}},
    {"the active one leaves, the next takes over", false,
     [](auto &ids) {
         plugTwo(ids);
         VD_Unplug(ids[0]);
     },
     kActiveStatus, 1, 1, {"1", "2"}, {"1", "2"}},
    {"the other one leaves, the active stays", false,
     [](auto &ids) {
         plugTwo(ids);
         VD_Unplug(ids[1]);
     },
     kActiveStatus, 0, 1, {"1"}, {"1", "2"}},
    {"the last one leaves", false,
     [](auto &ids) {
         plugOne(ids);
         VD_Unplug(ids[0]);
     },
     kNoUnitStatus, -1, 0, {"1", "0"}, {"1"}},
    {"unplugged and plugged again: a new id", false,
     [](auto &ids) {
         // The replug is given id 2 and not 1, because ids keep counting.
         plugOne(ids);
         VD_Unplug(ids[0]);
         plugOne(ids);
     },
     kActiveStatus, 1, 1, {"1", "0", "2"}, {"1", "2"}},
    {"three units, the head of the list takes over each time", false,
     [](auto &ids) {
         plugTwo(ids);
         plugOne(ids);
         // Unit 1 leaves and 2 takes over, then 2 leaves and 3 takes over, giving the changes 1,
         // 2, 3.
         VD_Unplug(ids[0]);
         VD_Unplug(ids[1]);
     },
     kActiveStatus, 2, 1, {"1", "2", "3"}, {"1", "2", "3"}},
    {"the unit refuses its interface", false,
     [](auto &ids) {
         // A refused unit produces no signal at all, so the expected status is a null string and
         // the event lists are empty.
         VD_FailSetInterface(kStatusIoError);
         plugOne(ids);
     },
     QString(), -1, 0, {}, {}},
    {"a refused unit takes no id", false,
     [](auto &ids) {
         VD_FailSetInterface(kStatusIoError);
         plugOne(ids);
         VD_FailSetInterface(0);
         // The unit accepted after a refusal still gets id 1.
         plugOne(ids);
     },
     kActiveStatus, 1, 1, {"1"}, {"1"}},
};

TEST_F(UnitListTest, Scenarios)
{
    for (const Scenario &s : kScenarios) {
        SCOPED_TRACE(s.name);
        // The old list is destroyed before the virtual module is reset, and a new list is built
        // against the reset module.
        units.reset();
        VD_Reset();
        units = std::make_unique<UnitList>(library);
        // Re-connects the log to the new list.
        watch();
        std::vector<int> ids;
        if (s.plugFirst)
            ids.push_back(VD_Plug());
        ASSERT_EQ(units->start(), UnitList::StartOutcome::Started);
        s.steps(ids);
        settle();

        EXPECT_EQ(units->statusText(), s.status);
        const QStringList statuses = events(QStringLiteral("status"));
        // The last status signal must carry the text statusText() reports; with no status signal
        // this is a null string, as the refusal rows expect.
        EXPECT_EQ(statuses.isEmpty() ? QString() : statuses.last(), s.status);
        EXPECT_EQ(events(QStringLiteral("active")), s.changes);
        EXPECT_EQ(events(QStringLiteral("attached")), s.attached);
        EXPECT_TRUE(events(QStringLiteral("failed")).isEmpty());

        const QList<UnitInfo> list = units->units();
        EXPECT_EQ(list.size(), s.count);
        int activeFlags = 0;
        for (const UnitInfo &u : list) {
            // Every virtual unit reports the same ids and interface 0.
            EXPECT_EQ(u.vendorId, 0x03EB);
            EXPECT_EQ(u.productId, 0x6127);
            EXPECT_EQ(u.interfaceNumber, 0u);
            // Counting the flags shows that at most one unit is marked active.
            activeFlags += u.active;
        }
        const ActiveUnit active = units->activeUnit();
        if (s.activeIndex >= 0) {
            EXPECT_EQ(activeFlags, 1);
            // The active id must be the last value announced by activeUnitChanged.
            EXPECT_EQ(QString::number(active.id), s.changes.last());
            expectActiveHandleReaches(ids[s.activeIndex]);
        } else {
            EXPECT_EQ(activeFlags, 0);
            EXPECT_FALSE(active);
            // With no active unit, the ActiveUnit tests false and carries a null handle.
            EXPECT_EQ(active.handle, nullptr);
        }
        // The handlers ran on the module's thread, and so were the signals emitted.
        EXPECT_TRUE(!VD_AttachCalls() || VD_LastHandlerOnModuleThread());
        // Both counters must stay zero, so every signal in the log was emitted on the module's
        // thread.
        EXPECT_EQ(log->emittedOnMainThread.load(), 0);
        EXPECT_EQ(log->receivedElsewhere, 0);
    }
}

TEST_F(UnitListTest, ActiveUnitIsTheHeadOfTheListInAttachOrder)
{
    ASSERT_EQ(units->start(), UnitList::StartOutcome::Started);
    // Ids follow attach order: 1, 2 and 3.
    const int a = plug(), b = plug(), c = plug();
    QList<quint64> ids;
    for (const UnitInfo &u : units->units())
        ids << u.id;
    EXPECT_EQ(ids, (QList<quint64>{1, 2, 3}));
    EXPECT_TRUE(units->units().first().active);

    VD_Unplug(b);  // from the middle: the active stays
    settle();
    EXPECT_EQ(units->activeUnit().id, 1u);
    VD_Unplug(a);
    settle();
    // Unit 2 is already gone, so the head of the list is 3, and no change to 2 is announced in
    // between.
    EXPECT_EQ(units->activeUnit().id, 3u);
    expectActiveHandleReaches(c);
    EXPECT_EQ(events(QStringLiteral("active")), (QStringList{"1", "3"}));
}

TEST_F(UnitListTest, IdsAreNeverReusedAcrossARestart)
{
    ASSERT_EQ(units->start(), UnitList::StartOutcome::Started);
    // Unit 1 is unplugged and the next plug takes id 2.
    const int a = plug();
    VD_Unplug(a);
    plug();
    units->stop();
    EXPECT_FALSE(units->activeUnit());
    // After the restart, the unit still plugged is attached again and gets id 3, so ids survive
    // stop().
    ASSERT_EQ(units->start(), UnitList::StartOutcome::Started);  // the unit still plugged comes again
    settle();
    EXPECT_EQ(units->activeUnit().id, 3u);
    EXPECT_EQ(events(QStringLiteral("attached")), (QStringList{"1", "2", "3"}));
}

struct SetupFailure {
    const char *name;
    std::function<void(wdapi::Status)> fault;
    // %1 is filled with the status from QString::number in base 16.
    const char *status;  // %1: the failure status in hex, %2: the module's text for it
};

TEST_F(UnitListTest, SetupFailuresShowOnTheStatusStripAndRegisterNothing)
{
    // The same status is injected for every case.
    const wdapi::Status s = wdcore::kStatusNoMemory;
    const SetupFailure failures[] = {
        {"mutex", [](wdapi::Status st) { VD_FailMutexCreate(st); },
         "main: OsMutexCreate() failed on mutex 0x0000000000000000: error 0x%1 (\"%2\")\n "},
        {"attach event", [](wdapi::Status st) { VD_FailEventCreate(1, st); },
         "main: OsEventCreate() failed on event 0x0000000000000000: error 0x%1 (\"%2\")\n"},
        {"unit-free event", [](wdapi::Status st) { VD_FailEventCreate(2, st); },
         "main: OsEventCreate() failed on event 0x0000000000000000: error 0x%1 (\"%2\")\n"},
    };
    for (const SetupFailure &f : failures) {
        SCOPED_TRACE(f.name);
        units.reset();
        VD_Reset();
        units = std::make_unique<UnitList>(library);
        watch();
        // The fault is armed before start(), so it hits set-up.
        f.fault(s);
        EXPECT_EQ(units->start(), UnitList::StartOutcome::SetupFailed);
        // A plug after a failed set-up must never reach the attach handler.
        VD_Plug();
        settle();
        const QString text = QString::fromUtf8(f.status).arg(QString::number(s, 16), library.statusText(s));
        EXPECT_EQ(units->statusText(), text);
        // The status change is the only signal; no unit became active or attached.
        EXPECT_EQ(log->events, QStringList{QStringLiteral("status ") + text});
        EXPECT_EQ(VD_AttachCalls(), 0);
        EXPECT_FALSE(units->activeUnit());
        EXPECT_TRUE(units->units().isEmpty());

        // What was set up is let go; the next start works.
        units->stop();
        // Clears the injected mutex fault, so the second start of the same list object must reach
        // the active status.
        VD_FailMutexCreate(0);
        EXPECT_EQ(units->start(), UnitList::StartOutcome::Started);
        settle();
        EXPECT_EQ(units->statusText(), kActiveStatus);
    }
}

TEST_F(UnitListTest, DriverInitFailureRegistersNothing)
{
    VD_FailInit(wdcore::kStatusFailed);
    // Unlike a set-up failure, a driver init failure emits no status signal at all, as the empty
    // log below shows.
    EXPECT_EQ(units->start(), UnitList::StartOutcome::DriverInitFailed);
    VD_Plug();
    settle();
    EXPECT_EQ(VD_AttachCalls(), 0);
    EXPECT_FALSE(units->activeUnit());
    EXPECT_TRUE(log->events.isEmpty());
    // stop() after a failed start is allowed.
    units->stop();
}

TEST_F(UnitListTest, NoHandlerRunsAfterStop)
{
    ASSERT_EQ(units->start(), UnitList::StartOutcome::Started);
    const int a = plug();
    plug();
    units->stop();
    const int attaches = VD_AttachCalls();
    const int detaches = VD_DetachCalls();
    // Clears what was recorded while running, so only signals after stop() could show.
    log->take();
    VD_Unplug(a);
    VD_Plug();
    VD_WaitIdle();
    // Delivers anything still queued, so a late signal would reach the log before the checks.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(VD_AttachCalls(), attaches);
    EXPECT_EQ(VD_DetachCalls(), detaches);
    EXPECT_TRUE(log->events.isEmpty());
    EXPECT_TRUE(units->units().isEmpty());
    EXPECT_FALSE(units->activeUnit());
}

// A receiver connected directly runs on the module's thread and may ask the
// list what it holds.
TEST_F(UnitListTest, DirectReceiverMayAskTheList)
{
    // The handler runs on the module's thread and the test thread reads seen afterwards, so both
    // sides lock this mutex.
    std::mutex seenMutex;
    QList<quint64> seen;
    auto ask = [&] {
        const ActiveUnit active = units->activeUnit();
        const int count = int(units->units().size());
        std::lock_guard lock(seenMutex);
        seen << active.id << quint64(count);
    };
    // DirectConnection runs ask inside the emission. The test would hang if the list held, during
    // emission, something that activeUnit() or units() waits on.
    QObject::connect(units.get(), &UnitList::statusTextChanged, units.get(), ask, Qt::DirectConnection);
    QObject::connect(units.get(), &UnitList::activeUnitChanged, units.get(), ask, Qt::DirectConnection);
    ASSERT_EQ(units->start(), UnitList::StartOutcome::Started);
    const int a = plug();
    VD_Unplug(a);
    settle();
    std::lock_guard lock(seenMutex);
    // status, active 1; then status, active 0: each sees the list as it is then.
    EXPECT_EQ(seen, (QList<quint64>{1, 1, 1, 1, 0, 0, 0, 0}));
}

TEST_F(UnitListTest, ActiveHandleStaysSafeWhileUnitsComeAndGo)
{
    ASSERT_EQ(units->start(), UnitList::StartOutcome::Started);
    std::atomic<bool> done{false};
    // Plugs and unplugs 100 units while the main thread keeps using whatever handle is active.
    std::thread churn([&] {
        for (int i = 0; i < 100; ++i) {
            const int id = VD_Plug();
            if (i % 2)
                VD_WaitIdle();  // accepted before it goes; otherwise it may go first
            VD_Unplug(id);
        }
        done = true;
    });
    unsigned char buffer[256] = {0x03, 0x00, 0x14, 0x00, 0x03};
    while (!done) {
        if (const ActiveUnit active = units->activeUnit()) {
            std::uint32_t n = 0;
            // The result is ignored; the test only requires transfers on a handle taken from
            // activeUnit() to keep running while units change.
            library.WDU_TransferBulk(active.handle, wdapi::kPipeOut, 0, 0, buffer, 256, &n, 10);
        }
        QCoreApplication::processEvents();
    }
    churn.join();
    settle();
    EXPECT_EQ(units->statusText(), kNoUnitStatus);
    EXPECT_TRUE(units->units().isEmpty());
    // After the churn ends, the last announced change is to no unit.
    EXPECT_EQ(events(QStringLiteral("active")).last(), QStringLiteral("0"));
    // Every change was to another id than the one before.
    const QStringList changes = events(QStringLiteral("active"));
    // Each announced change differs from the one before, so no change is announced twice in a row.
    for (qsizetype i = 1; i < changes.size(); ++i)
        EXPECT_NE(changes[i], changes[i - 1]);
}

// ---- A module faked in place: descriptions of every shape.

struct FakeModule {
    // Copied at Init, so tests can call the list's Attach and Detach handlers directly on the test
    // thread.
    wdapi::EventTable events{};
    wdapi::Status setInterfaceStatus = wdapi::kSuccess;
    std::vector<std::uint32_t> setInterfaceCalls;
};
// A global, because the library entries are captureless lambdas used as function pointers.
FakeModule *g_fake = nullptr;

DriverLibrary fakeLibrary()
{
    DriverLibrary lib;
    lib.WDU_Init = [](void **driver, const wdapi::MatchEntry *table, std::uint32_t count,
                      const wdapi::EventTable *events, std::uint32_t) -> wdapi::Status {
        // start() must pass one match entry holding the expected vendor and product ids.
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(table->VendorId, 0x03EB);
        EXPECT_EQ(table->ProductId, 0x6127);
        g_fake->events = *events;
        *driver = g_fake;
        return wdapi::kSuccess;
    };
    lib.WDU_Uninit = [](void *) {};
    lib.WDU_SetInterface = [](void *, std::uint32_t number, std::uint32_t alternate) -> wdapi::Status {
        EXPECT_EQ(alternate, 0u);
        g_fake->setInterfaceCalls.push_back(number);
        // Each call records the interface number and returns the status the test set.
        return g_fake->setInterfaceStatus;
    };
    lib.OsMutexCreate = [](void **m) -> wdapi::Status {
        *m = new std::mutex;
        return wdapi::kSuccess;
    };
    lib.OsMutexClose = [](void *m) { delete static_cast<std::mutex *>(m); };
    lib.OsMutexLock = [](void *m) -> wdapi::Status {
        static_cast<std::mutex *>(m)->lock();
        return wdapi::kSuccess;
    };
    lib.OsMutexUnlock = [](void *m) -> wdapi::Status {
        static_cast<std::mutex *>(m)->unlock();
        return wdapi::kSuccess;
    };
    lib.OsEventCreate = [](void **e) -> wdapi::Status {
        *e = new int(0);
        return wdapi::kSuccess;
    };
    lib.OsEventClose = [](void *e) { delete static_cast<int *>(e); };
    lib.OsEventWait = [](void *, std::uint32_t) -> wdapi::Status { return wdapi::kSuccess; };
    lib.OsEventSignal = lib.OsEventReset = [](void *) -> wdapi::Status { return wdapi::kSuccess; };
    // A fixed text for every status.
    lib.Stat2Str = [](wdapi::Status) { return "fake"; };
    return lib;
}

// A device description laid out as the module lays it out, with the
// pointers at odd addresses inside one buffer.
struct Description {
    enum Shape { Complete, NoInterface, NoAlternate };
    explicit Description(Shape shape, std::uint8_t interfaceNumber = 0, std::uint16_t vendor = 0x03EB,
                         std::uint16_t product = 0x6127)
    {
        // Starting one byte into the buffer and leaving a one-byte gap before each later piece
        // puts every stored pointer at an odd address, so reading them assumes no alignment.
        std::uint8_t *d = bytes.data() + 1;
        std::uint8_t *record = d + wdapi::kDescriptionSize + 1;
        std::uint8_t *alternate = record + wdapi::kInterfaceRecordSize + 1;
        d[0] = 0x12;
        d[1] = 0x01;
        // Ids are stored low byte first.
        d[wdapi::kDescVendorId] = vendor & 0xFF;
        d[wdapi::kDescVendorId + 1] = vendor >> 8;
        d[wdapi::kDescProductId] = product & 0xFF;
        d[wdapi::kDescProductId + 1] = product >> 8;
        const std::uint8_t interfaceDescriptor[9] = {9, 4, interfaceNumber, 0, 2, 0xFF, 0, 0, 0};
        std::memcpy(alternate, interfaceDescriptor, sizeof interfaceDescriptor);
        // NoInterface stores a null active-interface pointer.
        const void *p = shape == NoInterface ? nullptr : record;
        std::memcpy(d + wdapi::kDescActiveInterface, &p, sizeof p);
        // NoAlternate stores a null alternate-setting pointer.
        p = shape == NoAlternate ? nullptr : alternate;
        std::memcpy(record + wdapi::kInterfaceAlternate, &p, sizeof p);
        data = d;
    }
    std::array<std::uint8_t, 128> bytes{};
    const void *data;
};

class UnitListFakeModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before start() runs, because the Init lambda copies the event table into it.
        g_fake = &fake;
        library = fakeLibrary();
        units = std::make_unique<UnitList>(library);
        log.watch(units.get(), &UnitList::activeUnitChanged, QStringLiteral("active"));
        log.watch(units.get(), &UnitList::statusTextChanged, QStringLiteral("status"));
        ASSERT_EQ(units->start(), UnitList::StartOutcome::Started);
    }
    void TearDown() override
    {
        // The list is destroyed while g_fake still points at the fixture's module.
        units.reset();
        g_fake = nullptr;
    }
    std::int32_t attach(void *device, const void *description)
    {
        // Calls the handler the list registered, as the module would, but on the test thread.
        return fake.events.Attach(device, description, fake.events.UserData);
    }
    void detach(void *device) { fake.events.Detach(device, fake.events.UserData); }

    FakeModule fake;
    DriverLibrary library;
    std::unique_ptr<UnitList> units;
    SignalLog log;
};

TEST_F(UnitListFakeModuleTest, DescriptionDecidesAttach)
{
    struct Case {
        const char *name;
        const void *description;
        wdapi::Status setInterface;
        bool accepted;
        std::vector<std::uint32_t> setInterfaceCalls;
        std::uint16_t vendor, product;
        std::uint32_t interfaceNumber;
    };
    const Description complete(Description::Complete);
    const Description second(Description::Complete, 3, 0x1234, 0xABCD);
    const Description noInterface(Description::NoInterface);
    const Description noAlternate(Description::NoAlternate);
    const Case cases[] = {
        {"complete", complete.data, 0, true, {0}, 0x03EB, 0x6127, 0},
        {"another interface and ids", second.data, 0, true, {3}, 0x1234, 0xABCD, 3},
        {"no description", nullptr, 0, false, {}, 0, 0, 0},
        {"no active interface", noInterface.data, 0, false, {}, 0, 0, 0},
        {"no alternate setting", noAlternate.data, 0, false, {}, 0, 0, 0},
        {"interface refused", complete.data, kStatusIoError, false, {0}, 0, 0, 0},
    };
    // Each accepted unit gets its own address, handles plus the current count; a refused case
    // reuses that slot.
    char handles[std::size(cases)] = {};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.setInterfaceCalls.clear();
        fake.setInterfaceStatus = c.setInterface;
        const qsizetype before = units->units().size();
        // Attach returns 1 when the unit is accepted and 0 when it is refused.
        EXPECT_EQ(attach(handles + before, c.description), c.accepted ? 1 : 0);
        // SetInterface is called only when the description leads to an interface; "interface
        // refused" calls it once with 0 and is still refused.
        EXPECT_EQ(fake.setInterfaceCalls, c.setInterfaceCalls);
        const QList<UnitInfo> list = units->units();
        ASSERT_EQ(list.size(), before + (c.accepted ? 1 : 0));
        if (c.accepted) {
            EXPECT_EQ(list.last().vendorId, c.vendor);
            EXPECT_EQ(list.last().productId, c.product);
            EXPECT_EQ(list.last().interfaceNumber, c.interfaceNumber);
        }
    }
    // The active unit is the first one accepted, at handles[0].
    EXPECT_EQ(units->activeUnit().handle, handles);
}

TEST_F(UnitListFakeModuleTest, DetachOfAnUnknownHandleChangesNothing)
{
    const Description complete(Description::Complete);
    int device = 0, foreign = 0;
    ASSERT_EQ(attach(&device, complete.data), 1);
    // Delivers the attach signals so that take() clears them.
    QCoreApplication::sendPostedEvents();
    log.take();
    detach(&foreign);
    // A null handle is just as unknown as a foreign one.
    detach(nullptr);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(log.events.isEmpty());
    EXPECT_EQ(units->units().size(), 1);
    EXPECT_EQ(units->activeUnit().handle, &device);
    EXPECT_EQ(units->statusText(), kActiveStatus);

    detach(&device);
    QCoreApplication::sendPostedEvents();
    // Detaching the known unit emits the status change first, then active 0.
    EXPECT_EQ(log.events, (QStringList{QStringLiteral("status ") + kNoUnitStatus, QStringLiteral("active 0")}));
    // Sent twice: the handle is unknown by the second detach, so the list stays empty.
    detach(&device);  // twice: the second is unknown
    EXPECT_TRUE(units->units().isEmpty());
}

} // namespace
