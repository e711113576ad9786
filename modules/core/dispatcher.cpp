/*
 * Runs posted tasks on one worker thread in posting order, with one mutex guarding the queue and
 * the busy and stopping flags. Post signals wake_. The worker signals idle_ after each task that
 * leaves the queue empty. Stop sets stopping_ and then joins, and joinMutex_ keeps Stop and the
 * destructor from joining at the same time.
 */
#include "dispatcher.h"

namespace wdcore {
namespace {
// Set by Run on the worker thread, so that WaitIdle or Stop called from a task can tell it would
// wait on itself.
thread_local const Dispatcher *t_current = nullptr;
}

Dispatcher::Dispatcher() : thread_([this] { Run(); }) {}

Dispatcher::~Dispatcher()
{
    Stop();
    // Stop from the own thread leaves it running until its queue is empty.
    std::lock_guard join(joinMutex_);
    if (thread_.joinable())
        thread_.join();
}

bool Dispatcher::Post(std::function<void()> task)
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return false;
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

void Dispatcher::WaitIdle()
{
    if (OnDispatcherThread())
        return;
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void Dispatcher::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (OnDispatcherThread())
        return;
    std::lock_guard join(joinMutex_);
    if (thread_.joinable())
        thread_.join();
}

bool Dispatcher::OnDispatcherThread() const
{
    return t_current == this;
}

void Dispatcher::Run()
{
    t_current = this;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            break; // stopping, and everything queued has run
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        // busy_ keeps WaitIdle waiting while the popped task runs, even though the queue may
        // already be empty.
        busy_ = true;
        lock.unlock();
        task();
        task = nullptr; // release captures before reporting idle
        lock.lock();
        busy_ = false;
        if (queue_.empty())
            idle_.notify_all();
    }
    idle_.notify_all();
    t_current = nullptr;
}

} // namespace wdcore
