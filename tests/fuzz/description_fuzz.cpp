// The device-description accessors and the unit list's attach and detach
// handlers on arbitrary bytes, with the description's pointers aimed anywhere
// inside buffers this target owns (exactly sized, so any read past them is
// caught). A model list of accepted handles is kept beside the unit list's.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "device/unitlist.h"
#include "fakemodule.h"

namespace {

constexpr std::size_t kPool = 48;
constexpr std::size_t kAlternateSize = 9;  // the interface descriptor
constexpr std::size_t kMaxUnits = 4;

struct Accepted {
    void *handle;
    std::uint16_t vendorId;
    std::uint16_t productId;
};

DriverLibrary g_library;
UnitList *g_units;
std::deque<Accepted> g_model;  // in attach order
std::uintptr_t g_nextHandle = 0x1000;
quint64 g_announced = 0;  // the last id activeUnitChanged carried

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

void CheckListAgainstModel()
{
    const QList<UnitInfo> units = g_units->units();
    Check(std::size_t(units.size()) == g_model.size());
    quint64 lastId = 0;
    for (qsizetype i = 0; i < units.size(); ++i) {
        Check(units[i].id > lastId);  // attach order, ids never reused
        lastId = units[i].id;
        Check(units[i].vendorId == g_model[std::size_t(i)].vendorId);
        Check(units[i].productId == g_model[std::size_t(i)].productId);
        Check(units[i].active == (i == 0));
    }
    const ActiveUnit active = g_units->activeUnit();
    Check(active.handle == (g_model.empty() ? nullptr : g_model.front().handle));
    Check(active.id == (units.isEmpty() ? 0 : units.front().id));
    Check(g_announced == active.id);
    if (!g_model.empty()) {
        Check(g_units->statusText()
              == QStringLiteral("USB: Active Device:%1, ProductID: %2,")
                     .arg(QString::number(g_model.front().vendorId, 16).toUpper(),
                          QString::number(g_model.front().productId, 16).toUpper()));
    } else {
        const QString status = g_units->statusText();
        Check(status.isEmpty() || status == QStringLiteral("Устройство не подсоединено"));
    }
}

std::size_t Offset(const std::uint8_t *b, std::size_t room) { return (b[0] | b[1] << 8) % room; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_library = fake::library();
    g_units = new UnitList(g_library);
    // Emitted on the calling thread here: a direct call.
    QObject::connect(g_units, &UnitList::activeUnitChanged, [](quint64 id) {
        Check(id != g_announced);  // once per change
        g_announced = id;
    });
    Check(g_units->start() == UnitList::StartOutcome::Started);
    return 0;
}

// Input: flags, interface-record offset (2), alternate-setting offset (2),
// then the description's bytes and the pool's bytes.
// Flags: 0x01 no description, 0x02 no interface record, 0x04 no alternate
// setting, 0x08 the interface cannot be selected, 0x10 a detach of a handle
// the list never saw, 0x20 a detach of an accepted unit (0xC0 picks which).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    constexpr std::size_t kHead = 5;
    if (size < kHead)
        return 0;
    const std::uint8_t flags = data[0];
    const bool noDescription = flags & 0x01, noInterface = flags & 0x02, noAlternate = flags & 0x04;
    fake::module.setInterfaceStatus = flags & 0x08 ? 0x5D000006u : wdapi::kSuccess;
    const std::size_t iface = Offset(data + 1, kPool - wdapi::kInterfaceRecordSize + 1);
    const std::size_t alternate = Offset(data + 3, kPool - kAlternateSize + 1);

    auto *description = new std::uint8_t[wdapi::kDescriptionSize]();
    auto *pool = new std::uint8_t[kPool]();
    const std::size_t rest = size - kHead;
    std::memcpy(description, data + kHead, std::min(rest, wdapi::kDescriptionSize));
    if (rest > wdapi::kDescriptionSize)
        std::memcpy(pool, data + kHead + wdapi::kDescriptionSize, std::min(rest - wdapi::kDescriptionSize, kPool));

    const void *ifacePtr = noInterface ? nullptr : pool + iface;
    const void *alternatePtr = noAlternate ? nullptr : pool + alternate;
    std::memcpy(description + wdapi::kDescActiveInterface, &ifacePtr, sizeof ifacePtr);
    if (!noInterface)
        std::memcpy(pool + iface + wdapi::kInterfaceAlternate, &alternatePtr, sizeof alternatePtr);

    // What the reader must find, taken by offsets rather than pointers.
    const bool complete = !noDescription && !noInterface && !noAlternate;
    const std::uint32_t wantNumber = complete ? pool[alternate + wdapi::kAlternateInterfaceNumber] : 0;
    const std::uint16_t wantVendor = std::uint16_t(description[8] | description[9] << 8);
    const std::uint16_t wantProduct = std::uint16_t(description[10] | description[11] << 8);

    const void *given = noDescription ? nullptr : description;
    std::uint32_t number = 0xDEADBEEF;
    Check(wdapi::DescriptionInterfaceNumber(given, number) == complete);
    Check(!complete || number == wantNumber);
    Check(wdapi::DescriptionVendorId(description) == wantVendor);
    Check(wdapi::DescriptionProductId(description) == wantProduct);

    void *device = reinterpret_cast<void *>(g_nextHandle++);
    fake::module.selectedInterface = 0xFFFFFFFF;
    const qsizetype before = g_units->units().size();
    const std::int32_t accepted = fake::attach(device, given);
    const bool wantAccepted = complete && fake::module.setInterfaceStatus == wdapi::kSuccess;
    Check(accepted == (wantAccepted ? 1 : 0));
    Check(fake::module.selectedInterface == (complete ? wantNumber : 0xFFFFFFFF));
    if (accepted) {
        const QList<UnitInfo> units = g_units->units();
        Check(units.size() == before + 1);
        Check(units.last().interfaceNumber == wantNumber);
        g_model.push_back({device, wantVendor, wantProduct});
    }
    delete[] pool;
    delete[] description;

    // Detaches: an unknown handle changes nothing; the oldest goes when full.
    if (flags & 0x10)
        fake::detach(reinterpret_cast<void *>(0x1));
    if (g_model.size() > kMaxUnits || (flags & 0x20 && !g_model.empty())) {
        const std::size_t at = (flags >> 6) % g_model.size();
        fake::detach(g_model[at].handle);
        g_model.erase(g_model.begin() + long(at));
    }
    CheckListAgainstModel();
    return 0;
}
