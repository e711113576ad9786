// A thread of the module's own that runs queued tasks (attach and detach
// calls) one at a time, in the order they were posted.
// Thread rules: Post, WaitIdle, Stop and OnDispatcherThread may be called from
// any thread. Tasks run without any lock of the dispatcher held, so a task may
// post further tasks. WaitIdle and Stop called from a task do not wait (a task
// cannot wait for itself).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace wdcore {

class Dispatcher {
public:
    Dispatcher();  // starts the thread
    ~Dispatcher(); // Stop()
    Dispatcher(const Dispatcher &) = delete;
    Dispatcher &operator=(const Dispatcher &) = delete;

    // Queues a task; false (task dropped) once Stop has begun.
    bool Post(std::function<void()> task);
    // Returns when every task posted so far has run and returned.
    void WaitIdle();
    // Refuses new tasks, runs those already queued, then joins the thread.
    void Stop();
    bool OnDispatcherThread() const;

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::mutex joinMutex_;
    std::thread thread_;
};

} // namespace wdcore
