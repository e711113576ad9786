// The control socket of a running tool on the virtual module, through which
// the virtual-unit command plugs and unplugs its units: a Unix stream socket
// <folder>/<pid>.socket in the user's runtime folder (runtimefolder.h).
// One request per connection: a line in, the answer out, then the
// connection closes.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace vdev {

// Serves requests on a thread of its own, one at a time; the handler runs
// there. Start and Stop are called from one thread, never from the handler.
// Only a peer running as the same user gets an answer (the folder is the
// user's alone as well).
class ControlServer {
public:
    using Handler = std::function<std::string(const std::string &request)>;

    ControlServer() = default;
    ~ControlServer() { Stop(); }
    ControlServer(const ControlServer &) = delete;
    ControlServer &operator=(const ControlServer &) = delete;

    bool Start(const std::string &folder, Handler handler, std::string &error);
    // Closes the socket and removes its file; a request being served is
    // answered first.
    void Stop();

private:
    void Run();
    void Serve(int connection);

    Handler handler_;
    std::string path_;
    int listener_ = -1;
    int wake_[2] = {-1, -1}; // Stop writes to [1]
    std::thread thread_;
};

enum class RequestOutcome { Answered, NoListener, Failed };

// Sends one request line to the socket at path and reads the whole answer.
// NoListener: nobody listens there (a socket left behind by a process that
// ended); Failed: anything else, with the reason in error.
RequestOutcome SendRequest(const std::string &path, const std::string &request, std::string &answer,
                           std::string &error);

// Longest request a server takes; a longer one is refused.
inline constexpr std::size_t kMaxRequest = 512;

} // namespace vdev
