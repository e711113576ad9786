#include "device/operation.h"

namespace {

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

Operation Operation::writeSettings(const RegisterValues &values)
{
    Operation op;
    for (const RegisterRange &range : kSettingsWriteRanges)
        op.steps.append({Step::Kind::Write, range});
    op.steps.append({Step::Kind::WriteMarker, {kApplyMarkerRegister, 1}});
    op.values = values;
    return op;
}
