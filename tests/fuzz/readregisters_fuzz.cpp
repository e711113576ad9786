// The codec's strict decoding of answers against arbitrary requests and
// answers, and whole operations of a UnitConnection on a unit whose answers,
// statuses and reported lengths come from the input.
#include <QMap>
#include <QSet>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "device/modbuscodec.h"
#include "device/unitconnection.h"
#include "device/unitlist.h"
#include "fakemodule.h"

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : m_data(data), m_left(size) {}
    std::uint8_t byte()
    {
        if (!m_left)
            return 0;
        --m_left;
        return *m_data++;
    }
    std::uint16_t word() { return std::uint16_t(byte() << 8 | byte()); }
    QByteArray bytes(std::size_t n)
    {
        n = std::min(n, m_left);
        QByteArray taken(reinterpret_cast<const char *>(m_data), qsizetype(n));
        m_data += n;
        m_left -= n;
        return taken;
    }
    QByteArray rest() { return bytes(m_left); }
    std::size_t left() const { return m_left; }

private:
    const std::uint8_t *m_data;
    std::size_t m_left;
};

std::uint8_t At(const QByteArray &b, qsizetype i) { return std::uint8_t(b[i]); }
std::uint16_t WordAt(const QByteArray &b, qsizetype i) { return std::uint16_t(At(b, i) << 8 | At(b, i + 1)); }

// ---- decodeAnswer

// Mode: bits 0-1 the request (read, write, write one, raw bytes); bits 2-3
// how the answer starts (raw, the function code, the request's own answer
// head, the function's exception code); bit 4: a whole good answer, cut
// where the input says.
void DecodeOne(std::uint8_t mode, Input &in)
{
    QByteArray request;
    int count = 0;
    switch (mode & 3) {
    case 0: {
        const std::uint16_t first = in.word();
        count = 1 + in.byte() % modbus::kMaxReadCount;
        request = modbus::readRequest(first, std::uint16_t(count));
        break;
    }
    case 1: {
        const std::uint16_t first = in.word();
        QList<std::uint16_t> values(1 + in.byte() % modbus::kMaxWriteCount);
        for (std::uint16_t &v : values)
            v = in.word();
        request = modbus::writeRequest(first, values);
        break;
    }
    case 2: {
        const std::uint16_t reg = in.word();
        request = modbus::writeSingleRequest(reg, in.word());
        break;
    }
    case 3:
        request = in.bytes(in.byte() % 12);
        break;
    }
    const std::uint8_t function = request.isEmpty() ? 0 : At(request, 0);
    const bool isRead = function == modbus::ReadHoldingRegisters && request.size() >= 5;
    const bool isWrite = (function == modbus::WriteSingleRegister || function == modbus::WriteMultipleRegisters)
        && request.size() >= 5;
    if (isRead)
        count = WordAt(request, 3);

    QByteArray answer;
    if ((mode & 0x10) && (isRead || isWrite)) {
        // The answer the request wants, whole, then cut (or padded) as told.
        if (isRead) {
            answer.append(char(function)).append(char(2 * count));
            for (int k = 0; k < count; ++k) {
                const std::uint16_t v = in.word();
                answer.append(char(v >> 8)).append(char(v));
            }
        } else {
            answer = request.left(5);
        }
        // Taken whole, unless a read's byte count cannot say its length.
        const modbus::Answer good = modbus::decodeAnswer(request, answer);
        Check(good.kind == modbus::Answer::Kind::Values || (isRead && 2 * count > 255));
        answer.truncate(in.byte() % (answer.size() + 1));
        answer.append(in.rest());
    } else {
        if (!request.isEmpty()) {
            switch ((mode >> 2) & 3) {
            case 1: answer.append(char(function)); break;
            case 2: answer = isRead ? request.left(1).append(char(2 * count)) : request.left(5); break;
            case 3: answer.append(char(function | 0x80)); break;
            }
        }
        answer.append(in.rest());
    }

    const modbus::Answer decoded = modbus::decodeAnswer(request, answer);
    using Kind = modbus::Answer::Kind;
    if (decoded.kind != Kind::Values)
        Check(decoded.values.isEmpty());
    if (decoded.kind != Kind::Exception)
        Check(decoded.exceptionCode == 0);
    switch (decoded.kind) {
    case Kind::Values:
        // Only for a request the codec knows, with the function code, the
        // byte count and the echo all agreeing.
        Check(isRead || isWrite);
        Check(At(answer, 0) == function);
        if (isRead) {
            Check(answer.size() >= 2 + 2 * count && At(answer, 1) == 2 * count);
            Check(decoded.values.size() == count);
            for (int k = 0; k < count; ++k)
                Check(decoded.values[k] == WordAt(answer, 2 + 2 * k));
            if (count)
                Check(modbus::decodeAnswer(request, answer.left(1 + 2 * count)).kind == Kind::Malformed);
        } else {
            Check(answer.size() >= 5 && answer.mid(1, 4) == request.mid(1, 4));
            Check(decoded.values.isEmpty());
            Check(modbus::decodeAnswer(request, answer.left(4)).kind == Kind::Malformed);
        }
        break;
    case Kind::Exception:
        Check(request.size() >= 5 && answer.size() >= 2);
        Check(At(answer, 0) == (function | 0x80));
        Check(decoded.exceptionCode == At(answer, 1));
        break;
    case Kind::Foreign:
        // Another request's answer: whole enough to tell, and not this one's.
        Check(request.size() >= 5 && !answer.isEmpty());
        Check(At(answer, 0) != (function | 0x80));
        if (At(answer, 0) == function) {
            Check(isRead || isWrite);
            if (isRead)
                Check(answer.size() >= 2 && At(answer, 1) != 2 * count);
            else
                Check(answer.size() >= 5 && answer.mid(1, 4) != request.mid(1, 4));
        }
        break;
    case Kind::Malformed:
        break;
    }
}

// ---- UnitConnection on a scripted unit

int g_unit;  // the one unit's handle is its address
Input *g_script;
std::vector<QByteArray> g_sent;
DriverLibrary g_library;
UnitList *g_units;

// Send: always taken. Receive: status selector, reported length (2 bytes),
// then the bytes that really arrive (at most what the buffer holds and the
// input has left). An input used up answers nothing more (time-out).
wdapi::Status Transfer(void *device, std::uint32_t pipe, std::uint32_t read, std::uint32_t, void *buffer,
                       std::uint32_t length, std::uint32_t *transferred, std::uint32_t)
{
    Check(device == &g_unit && length == 256);
    *transferred = 0;
    if (!read) {
        Check(pipe == wdapi::kPipeOut);
        g_sent.emplace_back(static_cast<const char *>(buffer), qsizetype(length));
        *transferred = length;
        return wdapi::kSuccess;
    }
    Check(pipe == wdapi::kPipeIn);
    if (!g_script->left())
        return wdapi::kTimeout;
    const std::uint8_t selector = g_script->byte();
    const std::uint32_t reported = g_script->word();
    if (selector == 0xFE)
        return wdapi::kTimeout;
    if (selector == 0xFF)
        return 0x5D000006u;
    const QByteArray bytes = g_script->bytes(std::min<std::uint32_t>(reported, length));
    std::memcpy(buffer, bytes.constData(), std::size_t(bytes.size()));
    *transferred = selector & 1 ? reported : std::uint32_t(bytes.size());  // a driver may overstate
    return wdapi::kSuccess;
}

RegisterValues GoodSettings()
{
    return {{1, 1}, {2, 3}, {4, 2}, {5, 0}, {6, 200}, {23, 1000},
            {24, 1}, {25, 10}, {26, 1}, {27, 250}, {28, 2000}};
}

QByteArray StepRequest(const Operation &op, const Operation::Step &step)
{
    switch (step.kind) {
    case Operation::Step::Kind::Read:
        return modbus::readRequest(step.range.first, step.range.count);
    case Operation::Step::Kind::Write: {
        QList<std::uint16_t> values;
        for (int k = 0; k < step.range.count; ++k)
            values << op.values.value(std::uint16_t(step.range.first + k));
        return modbus::writeRequest(step.range.first, values);
    }
    case Operation::Step::Kind::WriteMarker:
        break;
    }
    return modbus::writeSingleRequest(kApplyMarkerRegister, kApplyMarkerValue);
}

// The registers the reads of steps [0, end) deliver.
QSet<std::uint16_t> ReadRegisters(const Operation &op, int end)
{
    QSet<std::uint16_t> regs;
    for (int i = 0; i < end; ++i)
        if (op.steps[i].kind == Operation::Step::Kind::Read)
            for (int k = 0; k < op.steps[i].range.count; ++k)
                regs.insert(std::uint16_t(op.steps[i].range.first + k));
    return regs;
}

void CheckRun(UnitConnection &connection, const Operation &op)
{
    g_sent.clear();
    const OperationResult result = connection.run(op);
    Check(result.unitId == g_units->activeUnit().id);

    // Requests go out in step order, each the step's own, whole and padded.
    Check(g_sent.size() <= std::size_t(op.steps.size()));
    for (std::size_t i = 0; i < g_sent.size(); ++i) {
        const QByteArray want = StepRequest(op, op.steps[qsizetype(i)]);
        Check(g_sent[i].size() == 256 && g_sent[i].left(want.size()) == want);
        Check(g_sent[i].mid(want.size()).count('\0') == 256 - want.size());
    }

    const QList<std::uint16_t> keys = result.values.keys();
    const QSet<std::uint16_t> got(keys.cbegin(), keys.cend());
    using Kind = ExchangeFailure::Kind;
    if (result.ok()) {
        Check(g_sent.size() == std::size_t(op.steps.size()));
        Check(got == ReadRegisters(op, int(op.steps.size())));
        return;
    }
    const ExchangeFailure &f = result.failure;
    Check(f.kind == Kind::Transfer || f.kind == Kind::Refused || f.kind == Kind::BadAnswer);
    Check(f.step >= 0 && f.step < op.steps.size());
    Check(f.range.first == op.steps[f.step].range.first && f.range.count == op.steps[f.step].range.count);
    Check(g_sent.size() == std::size_t(f.step) + 1);  // nothing after the failed step
    Check(got == ReadRegisters(op, f.step));
    Check((f.kind == Kind::Transfer) == (f.status != wdapi::kSuccess));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fake::module.transfer = Transfer;
    g_library = fake::library();
    g_units = new UnitList(g_library);
    Check(g_units->start() == UnitList::StartOutcome::Started);
    // One unit, attached as the module would report it.
    std::uint8_t alternate[9] = {9, 4, 0, 0, 2, 0xFF, 0, 0, 0};
    std::uint8_t record[wdapi::kInterfaceRecordSize] = {};
    std::uint8_t description[wdapi::kDescriptionSize] = {0x12, 1, 0, 2, 0, 0, 0, 0x40, 0xEB, 0x03, 0x27, 0x61};
    const void *p = alternate;
    std::memcpy(record + wdapi::kInterfaceAlternate, &p, sizeof p);
    p = record;
    std::memcpy(description + wdapi::kDescActiveInterface, &p, sizeof p);
    Check(fake::attach(&g_unit, description) == 1);
    return 0;
}

// Input: a mode byte. Bit 7 clear: one request and answer for the codec (see
// DecodeOne). Bit 7 set: operations on the scripted unit; bits 0-1 pick the
// first (live values, settings, full read, Apply), bits 2-3 a second one run
// after it on the same connection, when bit 4 is set; the rest is the
// receive script.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t mode = data[0];
    Input in(data + 1, size - 1);
    if (!(mode & 0x80)) {
        DecodeOne(mode, in);
        return 0;
    }
    const Operation ops[] = {Operation::readLiveValues(), Operation::readSettings(),
                             Operation::readSettingsAndLiveValues(), Operation::writeSettings(GoodSettings())};
    g_script = &in;
    UnitConnection connection(g_library, *g_units);
    CheckRun(connection, ops[mode & 3]);
    if (mode & 0x10)
        CheckRun(connection, ops[(mode >> 2) & 3]);
    g_script = nullptr;
    return 0;
}
