// The session: operations on its own thread, one at a time and in order,
// results back on the submitter's thread.
#include "virtualunits.h"

#include <QCoreApplication>
#include <QTest>

#include "device/session.h"

namespace {

using Kind = ExchangeFailure::Kind;
using Step = Operation::Step;

constexpr int kWaitMs = 60000;  // a limit for a broken build, never a measure

struct Finished {
    quint64 ticket;
    OperationResult result;
    bool onMainThread;
};

class SessionTest : public VirtualUnitsTest {
protected:
    void SetUp() override
    {
        VirtualUnitsTest::SetUp();
        ASSERT_EQ(units->start(), UnitList::StartOutcome::Started);
        unit = plug();
        VD_SetLive(unit, 0);
        session = std::make_unique<Session>(library, *units);
        QObject::connect(session.get(), &Session::finished, &receiver,
                         [this](quint64 ticket, const OperationResult &result) {
                             finished.append({ticket, result, QThread::currentThread() == qApp->thread()});
                         });
        QObject::connect(session.get(), &Session::exchanged, &receiver, [this](const ExchangeRecord &record) {
            exchanged << record;
            exchangedOnMainThread = exchangedOnMainThread && QThread::currentThread() == qApp->thread();
        });
        QObject::connect(session.get(), &Session::exchanged, &receiver, [this](const ExchangeRecord &) {
            if (QThread::currentThread() == qApp->thread())
                ++emittedOnMainThread;
        }, Qt::DirectConnection);
    }
    void TearDown() override
    {
        session.reset();
        VirtualUnitsTest::TearDown();
    }
    bool waitForResults(qsizetype count)
    {
        return QTest::qWaitFor([&] { return finished.size() >= count; }, kWaitMs);
    }
    QList<quint64> tickets() const
    {
        QList<quint64> list;
        for (const Finished &f : finished)
            list << f.ticket;
        return list;
    }

    int unit = 0;
    QObject receiver;  // on the main thread
    std::unique_ptr<Session> session;
    QList<Finished> finished;
    QList<ExchangeRecord> exchanged;
    bool exchangedOnMainThread = true;
    std::atomic<int> emittedOnMainThread{0};
};

Operation handBuiltRead()
{
    Operation op;
    op.steps = {{Step::Kind::Read, {30, 5}}};
    return op;
}

RegisterValues newSettings()
{
    return {{1, 17}, {2, 5}, {4, 1}, {5, 1}, {6, 300}, {23, 1500},
            {24, 3}, {25, 20}, {26, 4}, {27, 500}, {28, 2500}};
}

TEST_F(SessionTest, ResultsComeBackInOrderOnTheSubmittersThread)
{
    // A slow unit, within the time-out.
    session->setTimeout(10000);
    VD_DelayAnswer(480);
    const quint64 read = session->submit(Operation::readLiveValues());
    const quint64 write = session->submit(Operation::writeSettings(newSettings()));
    const quint64 readBack = session->submit(Operation::readSettings());
    EXPECT_TRUE(finished.isEmpty());  // submit() only queues
    EXPECT_LT(read, write);
    EXPECT_LT(write, readBack);

    ASSERT_TRUE(waitForResults(3));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(tickets(), (QList<quint64>{read, write, readBack}));
    for (const Finished &f : finished) {
        EXPECT_TRUE(f.result.ok()) << int(f.result.failure.kind);
        EXPECT_TRUE(f.onMainThread);
        EXPECT_EQ(f.result.unitId, units->activeUnit().id);
    }
    // One at a time and in order: the read-back sees what the write committed.
    EXPECT_EQ(finished[2].result.values.value(1), 17);
    EXPECT_EQ(finished[2].result.values.value(28), 2500);

    // Every exchange reported, from the session's thread, in order.
    QStringList requests;
    for (const ExchangeRecord &r : exchanged)
        requests << QString::fromLatin1(r.request.left(3).toHex(' '));
    EXPECT_EQ(requests, (QStringList{"03 00 1e", "03 00 14", "10 00 01", "10 00 04", "10 00 17", "06 00 13",
                                     "03 00 01", "03 00 04", "03 00 17"}));
    EXPECT_TRUE(exchangedOnMainThread);
    EXPECT_EQ(emittedOnMainThread.load(), 0);
}

TEST_F(SessionTest, SubmitterRunsWhileAnExchangeHangs)
{
    // The unit takes the request and does not answer; the session waits for ever.
    session->setTimeout(wdapi::kInfinite);
    VD_DelayAnswer(24 * 3600 * 1000);
    const quint64 stuck = session->submit(handBuiltRead());
    ASSERT_TRUE(QTest::qWaitFor([&] { return VD_RequestCount(unit) == 1; }, kWaitMs));

    // The exchange hangs on the session's thread, not here.
    const quint64 next = session->submit(Operation::readSettings());
    const quint64 last = session->submit(Operation::readLiveValues());
    QCoreApplication::processEvents();
    EXPECT_TRUE(finished.isEmpty());

    VD_Unplug(unit);  // ends the wait
    ASSERT_TRUE(waitForResults(3));
    EXPECT_EQ(tickets(), (QList<quint64>{stuck, next, last}));
    EXPECT_EQ(finished[0].result.failure.kind, Kind::Transfer);
    EXPECT_EQ(finished[0].result.failure.status, wdcore::kStatusDeviceGone);
    EXPECT_FALSE(finished[1].result.ok());
    EXPECT_FALSE(finished[2].result.ok());
}

TEST_F(SessionTest, ShutdownWaitsForTheRunningOperationAndDropsTheQueuedOnes)
{
    session->setTimeout(10000);
    VD_DelayAnswer(1000);  // a margin for shutdown() to come while the first read runs
    const quint64 running = session->submit(handBuiltRead());
    ASSERT_TRUE(QTest::qWaitFor([&] { return VD_RequestCount(unit) == 1; }, kWaitMs));
    session->submit(Operation::readSettings());
    session->submit(Operation::writeSettings(newSettings()));

    session->shutdown();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(tickets(), QList<quint64>{running});
    EXPECT_TRUE(finished[0].result.ok());
    EXPECT_EQ(VD_RequestCount(unit), 1);
    EXPECT_EQ(VD_GetRegister(unit, 1), 1);  // the write never ran
}

// A front end may still ask after shutdown() (a tick or a button while the
// window closes): nothing runs and nothing breaks.
TEST_F(SessionTest, NothingRunsAfterShutdown)
{
    session->shutdown();
    session->setTimeout(100);
    const quint64 ticket = session->submit(Operation::writeSettings(newSettings()));
    EXPECT_NE(ticket, 0u);
    session->shutdown();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_EQ(VD_RequestCount(unit), 0);
    EXPECT_EQ(VD_GetRegister(unit, 1), 1);
}

} // namespace
