/*
 * Builds the request plans for a unit: reads taken from fixed register ranges or from a list of
 * registers, and the settings write that ends with the apply marker. Each step names a kind and
 * one register range. values travels with a write so the exchange can encode it.
 */
#include "device/operation.h"

#include <algorithm>

#include "device/modbuscodec.h"

namespace {

// Steps keep the order of the plans given, then the order of the ranges within each plan.
Operation reading(std::initializer_list<std::span<const RegisterRange>> plans)
{
    Operation op;
    for (std::span<const RegisterRange> plan : plans)
        for (const RegisterRange &range : plan)
            op.steps.append({Operation::Step::Kind::Read, range});
    return op;
}

} // namespace

bool Operation::writes() const
{
    for (const Step &step : steps)
        if (step.kind != Step::Kind::Read)
            return true;
    return false;
}

Operation Operation::readSettings()
{
    return reading({kSettingsReadRanges});
}

Operation Operation::readLiveValues()
{
    return reading({kLiveReadRanges});
}

Operation Operation::readSettingsAndLiveValues()
{
    return reading({kSettingsReadRanges, kLiveReadRanges});
}

Operation Operation::readRegisters(const QList<std::uint16_t> &registers)
{
    QList<std::uint16_t> wanted = registers;
    // Sorting and dropping duplicates lets one pass merge neighbours: {5, 4, 5} becomes {4, 5}.
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    // One request spans registers the map knows, and no others: a register
    // it does not know the unit may refuse.
    auto knownUpTo = [](int from, int to) {
        for (int reg = from; reg <= to; ++reg)
            if (!findRegister(static_cast<std::uint16_t>(reg)))
                return false;
        return true;
    };
    Operation op;
    for (std::uint16_t reg : std::as_const(wanted)) {
        if (!op.steps.isEmpty()) {
            RegisterRange &last = op.steps.last().range;
            const int end = last.first + last.count;  // the first register after it
            // A register joins the last step only if the step's span stays under 125 and every
            // register from the step's end up to this one is in the map. {1, 2, 4} gives two
            // steps, 1..2 and 4, because 3 is not in the map.
            if (reg - last.first < modbus::kMaxReadCount && knownUpTo(end, reg)) {
                last.count = static_cast<std::uint16_t>(reg - last.first + 1);
                continue;
            }
        }
        op.steps.append({Step::Kind::Read, {reg, 1}});
    }
    return op;
}

Operation Operation::writeSettings(const RegisterValues &values)
{
    Operation op;
    for (const RegisterRange &range : kSettingsWriteRanges)
        op.steps.append({Step::Kind::Write, range});
    // The marker step comes after all setting ranges, so the unit takes the settings only once
    // every range has been sent.
    op.steps.append({Step::Kind::WriteMarker, {kApplyMarkerRegister, 1}});
    op.values = values;
    return op;
}
