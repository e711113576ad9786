/*
 * A Unix stream socket server on its own thread, and a one-shot client for it. Start binds a
 * socket named from the folder and this process's pid, then runs Run, which polls the listener
 * together with a wake pipe. Stop writes to that pipe, joins the thread, unlinks the socket file
 * and closes every descriptor. Connections are served one after another on that thread: the peer's
 * uid is checked, one request line is read, the handler's answer is sent and the connection is
 * closed. SendRequest sends one line and reads until the server closes the connection.
 */
#include "controlsocket.h"
#include "runtimefolder.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vdev {
namespace {

// A peer that neither finishes its request nor reads the answer in this time
// is dropped, so it cannot stall the tool's other requests for long.
constexpr int kPeerTimeoutMs = 2000;
// An answer comes once the tool's handlers have taken a plug or unplug.
constexpr int kAnswerTimeoutMs = 10000;

// The path needs room for its terminating NUL, so a path of exactly sizeof sun_path bytes is
// refused.
bool FillAddress(const std::string &path, sockaddr_un &address, std::string &error)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        error = "socket path too long for a Unix socket: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A signal restarts poll with the full time-out, so signals can lengthen the wait; true only when
// poll reports the descriptor, which includes error or hang-up states that the next send or recv
// then reports.
bool WaitFor(int fd, short events, int timeoutMs)
{
    pollfd entry{fd, events, 0};
    int n;
    while ((n = poll(&entry, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    return n == 1;
}

bool SendAll(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        if (!WaitFor(fd, POLLOUT, kPeerTimeoutMs))
            return false;
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; MSG_DONTWAIT keeps
        // every wait bounded by the poll above.
        const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads up to the first line end (or end of stream) within the time-out;
// false when the line does not come or is too long.
bool ReceiveLine(int fd, std::string &line)
{
    line.clear();
    char buffer[256];
    for (;;) {
        if (!WaitFor(fd, POLLIN, kPeerTimeoutMs))
            return false;
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return false;
        // End of stream before any line end accepts what arrived, unless nothing did.
        if (n == 0)
            return !line.empty();
        line.append(buffer, static_cast<std::size_t>(n));
        const std::size_t end = line.find('\n');
        if (end != std::string::npos) {
            // Bytes after the first line end are dropped; the length is checked after cutting, so
            // a line of kMaxRequest bytes passes even when its chunk was longer.
            line.resize(end);
            return line.size() <= kMaxRequest;
        }
        if (line.size() > kMaxRequest)
            return false;
    }
}

} // namespace

bool ControlServer::Start(const std::string &folder, Handler handler, std::string &error)
{
    // Restarting first ends any earlier thread and closes its socket.
    Stop();
    sockaddr_un address;
    const std::string path = SocketPath(folder, getpid());
    if (!FillAddress(path, address, error))
        return false;
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The pipe lets Stop wake Run out of its unbounded poll.
    if (listener_ < 0 || pipe2(wake_, O_CLOEXEC) != 0) {
        error = std::string("cannot make the control socket: ") + std::strerror(errno);
        Stop();
        return false;
    }
    // A file of this name is from an ended process that had this pid.
    unlink(path.c_str());
    if (bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        Stop();
        return false;
    }
    path_ = path;
    handler_ = std::move(handler);
    // Started last, after handler_ is set, because Serve reads handler_ without a lock.
    thread_ = std::thread(&ControlServer::Run, this);
    return true;
}

void ControlServer::Stop()
{
    if (thread_.joinable()) {
        const char byte = 0;
        // Any byte will do: Run returns on any event at the pipe's read end.
        while (write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    if (!path_.empty())
        unlink(path_.c_str());
    path_.clear();
    for (int *fd : {&listener_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    handler_ = nullptr;
}

void ControlServer::Run()
{
    for (;;) {
        pollfd entries[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(entries, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The wake is checked before the listener, so connections still waiting are never served
        // once Stop has begun.
        if (entries[1].revents)
            return;
        if (!(entries[0].revents & POLLIN))
            continue;
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        // One connection at a time, which is why every peer wait has a time-out.
        Serve(connection);
        close(connection);
    }
}

void ControlServer::Serve(int connection)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    // Peers of another effective uid are closed without an answer.
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid())
        return;
    std::string request;
    if (!ReceiveLine(connection, request)) {
        SendAll(connection, "error\trequest too long or incomplete\n");
        return;
    }
    SendAll(connection, handler_(request));
}

RequestOutcome SendRequest(const std::string &path, const std::string &request, std::string &answer,
                           std::string &error)
{
    answer.clear();
    sockaddr_un address;
    if (!FillAddress(path, address, error))
        return RequestOutcome::Failed;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return RequestOutcome::Failed;
    }
    RequestOutcome outcome = RequestOutcome::Failed;
    // A missing socket file or nobody listening is told apart as NoListener; every other failure
    // stays Failed.
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (errno == ECONNREFUSED || errno == ENOENT)
            outcome = RequestOutcome::NoListener;
        error = std::strerror(errno);
    } else if (!SendAll(fd, request + '\n')) {
        error = std::string("cannot send: ") + std::strerror(errno);
    } else {
        char buffer[4096];
        for (;;) {
            // Each wait may take the full time-out, so an answer that trickles in can take longer
            // in total.
            if (!WaitFor(fd, POLLIN, kAnswerTimeoutMs)) {
                error = "no answer";
                break;
            }
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n < 0) {
                error = std::strerror(errno);
                break;
            }
            // Only the server closing the connection makes it Answered; on an error, whatever
            // arrived stays in answer, but the outcome is Failed.
            if (n == 0) {
                outcome = RequestOutcome::Answered;
                break;
            }
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return outcome;
}

} // namespace vdev
