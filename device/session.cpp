/*
 * Runs unit operations on a thread of the session's own. The constructor builds a worker that owns
 * the connection, forwards the connection's trace records as exchanged(), moves the worker to the
 * thread and starts it. submit() queues a lambda to the worker that runs the operation there and
 * emits finished() with its ticket. shutdown() sets the stop flag, ends the thread and lets the
 * thread's finished signal delete the worker.
 */
#include "device/session.h"

#include "device/unitconnection.h"

class Session::Worker : public QObject {
public:
    Worker(const DriverLibrary &library, const UnitList &units) : connection(library, units) {}
    UnitConnection connection;  // used on the session's thread only
};

Session::Session(const DriverLibrary &library, const UnitList &units, QObject *parent)
    : QObject(parent), m_worker(new Worker(library, units))
{
    qRegisterMetaType<OperationResult>();
    qRegisterMetaType<ExchangeRecord>();
    m_thread.setObjectName(QStringLiteral("unit session"));
    m_worker->connection.setTrace([this](const ExchangeRecord &record) { emit exchanged(record); });
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

Session::~Session()
{
    shutdown();
}

void Session::shutdown()
{
    // Set before quit(), so a queued lambda that the loop still reaches returns without running
    // its operation.
    m_stopping = true;
    m_thread.quit();
    m_thread.wait();
    m_worker = nullptr;  // deleted as its thread ended
}

quint64 Session::submit(const Operation &operation)
{
    // The ticket is counted even after shutdown, so every call returns a ticket different from all
    // earlier ones.
    const quint64 ticket = ++m_lastTicket;
    if (!m_worker)
        return ticket;  // shut down: nothing runs any more
    QMetaObject::invokeMethod(
        m_worker,
        [this, ticket, operation] {
            if (m_stopping)
                return;
            const OperationResult result = m_worker->connection.run(operation);
            emit finished(ticket, result);
        },
        Qt::QueuedConnection);
    return ticket;
}

void Session::setTimeout(std::uint32_t milliseconds)
{
    if (!m_worker)
        return;
    QMetaObject::invokeMethod(
        m_worker, [this, milliseconds] { m_worker->connection.setTimeout(milliseconds); },
        Qt::QueuedConnection);
}
