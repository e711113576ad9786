// What the window's access check costs once a second while no unit is
// active: one UnitList::unopenedUnits() on the virtual module, with no entry
// and with a few (the module's list copy and the texts' conversion).
#include <benchmark/benchmark.h>

#include "device/driverlibrary.h"
#include "device/unitlist.h"
#include "modules/core/status.h"
#include "vdcontrol.h"

namespace {

void unopenedUnits(benchmark::State &state)
{
    VD_Reset();
    for (int i = 0; i < state.range(0); ++i)
        VD_AddUnopened(wdcore::kStatusAccessDenied, "1-1.4", "/dev/bus/usb/001/005");
    DriverLibrary library;
    if (!bindDriverLibrary(library).ok()) {
        state.SkipWithError("module not bound");
        return;
    }
    {
        UnitList units(library);
        units.start();
        for (auto _ : state)
            benchmark::DoNotOptimize(units.unopenedUnits());
        units.stop();
    }
    unloadDriverLibrary(library);
    VD_Reset();
}
BENCHMARK(unopenedUnits)->Arg(0)->Arg(1)->Arg(8);

} // namespace

BENCHMARK_MAIN();
