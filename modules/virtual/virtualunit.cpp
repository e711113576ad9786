// virtual-unit: plugs and unplugs virtual units in running tools (the window
// or vk40rctl on the virtual module), lists them, and forgets the registers
// they keep between runs. Talks to each tool through its control socket in
// $XDG_RUNTIME_DIR/vk40rconfig-virtual (runtimefolder.h, controlsocket.h).
#include "controlsocket.h"
#include "runtimefolder.h"
#include "statefile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

namespace {

// The process's exit status. kUsage also covers naming no tool when several run (see main), and
// kNoTool covers both a missing runtime folder and no tool matching --pid.
enum ExitStatus { kSuccess = 0, kFailed = 1, kUsage = 2, kNoTool = 3 };

// Goes to stdout for --help, and to stderr after the problem line on every usage error (see
// Usage).
constexpr const char kUsageText[] =
    "Usage: virtual-unit [--pid PID] COMMAND\n"
    "Plugs and unplugs virtual units in a running vk40rconfig or vk40rctl on the\n"
    "virtual module.\n"
    "\n"
    "Commands:\n"
    "  list                  the running tools and the units plugged into each\n"
    "  plug [SERIAL [PORT]]  plugs a unit in: a new one (the next VK40R-NNNN), or\n"
    "                        the one with that serial number, with the registers\n"
    "                        it kept; PORT (e.g. 1-7) is the lowest free 1-N if not given\n"
    "  unplug [UNIT]         unplugs the unit with that serial number or port\n"
    "                        (default: the one plugged in last)\n"
    "  reset                 forgets the registers every unit kept; the units of\n"
    "                        running tools go back to their defaults\n"
    "\n"
    "Options:\n"
    "  --pid PID             the tool to act on, when more than one runs\n"
    "  --help                this text\n"
    "\n"
    "Exit status: 0 done, 1 refused or failed, 2 usage error, 3 no tool running.\n"
    "Files: $XDG_RUNTIME_DIR/vk40rconfig-virtual (units.state, PID.socket).\n";

// One tool that answered "list". program comes from its "tool" line and stays empty without one.
// units keeps the order of the "unit" lines in the answer.
struct Tool {
    long pid = 0;
    std::string program;
    std::vector<std::pair<std::string, std::string>> units; // serial number, port
};

// Splits one answer line at each tab and always yields at least one field. An empty line gives one
// empty field, and a trailing tab gives a trailing empty field. For example,
// "unit\tVK40R-0001\t1-1" gives three fields.
std::vector<std::string> Fields(const std::string &line)
{
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos)
            return fields;
        at = tab + 1;
    }
}

// Splits at newlines and then each line at tabs. An empty answer gives no lines, and a final
// newline adds no empty line, because the loop stops once at reaches the end. A blank line in the
// middle still yields one empty field.
std::vector<std::vector<std::string>> Lines(const std::string &answer)
{
    std::vector<std::vector<std::string>> lines;
    std::size_t at = 0;
    while (at < answer.size()) {
        std::size_t end = answer.find('\n', at);
        if (end == std::string::npos)
            end = answer.size();
        lines.push_back(Fields(answer.substr(at, end - at)));
        at = end + 1;
    }
    return lines;
}

// Signal 0 only checks the pid. Any failure other than ESRCH, such as EPERM for another user's
// process, counts as alive. errno is read only when kill failed, thanks to the short-circuit.
bool ProcessExists(long pid)
{
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// The tools whose control sockets answer, by pid. Sockets left behind by
// processes that ended are removed on the way.
std::vector<Tool> RunningTools(const std::string &folder)
{
    // Only names that SocketPid accepts are taken. Sorting makes probing and listing go in
    // ascending pid order.
    std::vector<long> pids;
    if (DIR *dir = opendir(folder.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            long pid = 0;
            if (vdev::SocketPid(entry->d_name, pid))
                pids.push_back(pid);
        }
        closedir(dir);
    }
    std::sort(pids.begin(), pids.end());
    std::vector<Tool> tools;
    for (long pid : pids) {
        const std::string path = vdev::SocketPath(folder, pid);
        std::string answer, error;
        const vdev::RequestOutcome outcome = vdev::SendRequest(path, "list", answer, error);
        // A socket is removed only when nobody listens and the process is gone. A live process
        // that does not listen is reported below and skipped, and its socket is kept.
        if (outcome == vdev::RequestOutcome::NoListener && !ProcessExists(pid)) {
            unlink(path.c_str());
            continue;
        }
        // A tool that cannot be asked is left out of the result, so --pid cannot reach it either.
        if (outcome != vdev::RequestOutcome::Answered) {
            std::fprintf(stderr, "virtual-unit: %s: %s\n", path.c_str(), error.c_str());
            continue;
        }
        Tool tool;
        tool.pid = pid;
        // Lines of any other shape are ignored; a second "tool" line replaces the first.
        for (const auto &fields : Lines(answer)) {
            if (fields.size() == 2 && fields[0] == "tool")
                tool.program = fields[1];
            else if (fields.size() == 3 && fields[0] == "unit")
                tool.units.emplace_back(fields[1], fields[2]);
        }
        tools.push_back(std::move(tool));
    }
    return tools;
}

// For example, "vk40rconfig (pid 1234)".
std::string Describe(const Tool &tool)
{
    return tool.program + " (pid " + std::to_string(tool.pid) + ")";
}

// Prints a count line per tool ("1 unit", otherwise "units") and then each unit with its serial
// padded to 16 columns. It always succeeds, even with no units.
int List(const std::vector<Tool> &tools)
{
    for (const Tool &tool : tools) {
        std::printf("%s: %zu %s\n", Describe(tool).c_str(), tool.units.size(),
                    tool.units.size() == 1 ? "unit" : "units");
        for (const auto &[serial, port] : tool.units)
            std::printf("  %-16s port %s\n", serial.empty() ? "(no serial)" : serial.c_str(), port.c_str());
    }
    return kSuccess;
}

// Sends a plug or unplug to one tool and tells what came of it.
int Change(const std::string &folder, const Tool &tool, const std::string &request)
{
    std::string answer, error;
    if (vdev::SendRequest(vdev::SocketPath(folder, tool.pid), request, answer, error) !=
        vdev::RequestOutcome::Answered) {
        std::fprintf(stderr, "virtual-unit: %s: %s\n", Describe(tool).c_str(), error.c_str());
        return kFailed;
    }
    const auto lines = Lines(answer);
    // Only a single line of exactly three fields counts as success. For example,
    // "plugged\tVK40R-0003\t1-3" prints "plugged VK40R-0003 at port 1-3 into <tool>". Extra lines
    // or other field counts fall through to "unexpected answer".
    if (lines.size() == 1 && lines[0].size() == 3 && (lines[0][0] == "plugged" || lines[0][0] == "unplugged")) {
        std::printf("%s %s at port %s %s %s\n", lines[0][0].c_str(), lines[0][1].c_str(), lines[0][2].c_str(),
                    lines[0][0] == "plugged" ? "into" : "from", Describe(tool).c_str());
        return kSuccess;
    }
    if (lines.size() == 1 && lines[0].size() == 2 && lines[0][0] == "error") {
        std::fprintf(stderr, "virtual-unit: %s: %s\n", Describe(tool).c_str(), lines[0][1].c_str());
        return kFailed;
    }
    std::fprintf(stderr, "virtual-unit: %s: unexpected answer\n", Describe(tool).c_str());
    return kFailed;
}

// Tells every running tool to reset first. A tool that fails marks the run kFailed, but the others
// are still asked and the state file is still removed.
int Reset(const std::string &folder, const std::vector<Tool> &tools)
{
    int status = kSuccess;
    for (const Tool &tool : tools) {
        std::string answer, error;
        if (vdev::SendRequest(vdev::SocketPath(folder, tool.pid), "reset", answer, error) !=
            vdev::RequestOutcome::Answered) {
            std::fprintf(stderr, "virtual-unit: %s: %s\n", Describe(tool).c_str(), error.c_str());
            status = kFailed;
        }
    }
    const std::string path = vdev::StatePath(folder);
    // The lock is held from here until the function returns, so it covers the unlink.
    vdev::FolderLock lock(folder); // not while a tool merges its changes in
    // A missing file counts as already forgotten.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        std::fprintf(stderr, "virtual-unit: cannot remove %s: %s\n", path.c_str(), std::strerror(errno));
        return kFailed;
    }
    if (tools.empty())
        std::printf("stored registers forgotten\n");
    else
        std::printf("stored registers forgotten; the units of %zu running %s are back to their defaults\n",
                    tools.size(), tools.size() == 1 ? "tool" : "tools");
    return status;
}

int Usage(const char *problem)
{
    std::fprintf(stderr, "virtual-unit: %s\n%s", problem, kUsageText);
    return kUsage;
}

} // namespace

// Options may appear anywhere among the words. The remaining words keep their order: the command
// first, then its arguments.
int main(int argc, char **argv)
{
    std::vector<std::string> words;
    long pid = 0;
    for (int k = 1; k < argc; ++k) {
        const std::string argument = argv[k];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsageText, stdout);
            return kSuccess;
        }
        if (argument == "--pid") {
            char *end = nullptr;
            // Takes only a positive decimal pid with nothing after it, so "0", "12x" and a missing
            // value are refused. A repeated --pid keeps the last value.
            if (k + 1 >= argc || (pid = std::strtol(argv[k + 1], &end, 10)) <= 0 || *end)
                return Usage("--pid takes a process id");
            ++k;
        } else {
            words.push_back(argument);
        }
    }
    if (words.empty())
        return Usage("no command");
    const std::string &command = words[0];
    // Sets the word limit for each command: plug takes up to SERIAL and PORT, unplug takes one
    // UNIT, and list and reset take none. The limit is only used once the command is known to be
    // valid.
    const std::size_t maxWords = command == "plug" ? 3 : command == "unplug" ? 2 : 1;
    if (command != "list" && command != "plug" && command != "unplug" && command != "reset")
        return Usage(("unknown command: " + command).c_str());
    if (words.size() > maxWords)
        return Usage(("too many arguments for " + command).c_str());
    if (command == "reset" && pid)
        return Usage("reset acts on every tool; --pid does not go with it");
    // The request joins the words with spaces (see the end of main), so a blank inside one word
    // would reach the tool as two.
    for (const std::string &word : words)
        if (word.find_first_of(" \t\n") != std::string::npos)
            return Usage(("blank in an argument: " + word).c_str());

    const vdev::RuntimeFolder folder = vdev::OpenRuntimeFolder(nullptr, false);
    if (!folder) {
        // No folder yet: no tool has run on the virtual module, nothing is stored.
        if (folder.missing && command == "reset") {
            std::printf("nothing stored\n");
            return kSuccess;
        }
        if (folder.missing) {
            std::fprintf(stderr, "virtual-unit: no tool on the virtual module is running\n");
            return kNoTool;
        }
        // The folder exists but cannot be used; its problem is reported.
        std::fprintf(stderr, "virtual-unit: %s\n", folder.problem.c_str());
        return kFailed;
    }

    // Reset acts on every answering tool, so it runs before any --pid filter; --pid with reset was
    // refused above.
    std::vector<Tool> tools = RunningTools(folder.path);
    if (command == "reset")
        return Reset(folder.path, tools);
    if (pid) {
        tools.erase(std::remove_if(tools.begin(), tools.end(), [pid](const Tool &t) { return t.pid != pid; }),
                    tools.end());
        if (tools.empty()) {
            std::fprintf(stderr, "virtual-unit: no tool on the virtual module runs as pid %ld\n", pid);
            return kNoTool;
        }
    }
    if (tools.empty()) {
        std::fprintf(stderr, "virtual-unit: no tool on the virtual module is running\n");
        return kNoTool;
    }
    if (command == "list")
        return List(tools);
    // plug and unplug act on exactly one tool; only list covers several.
    if (tools.size() > 1) {
        std::string names;
        for (const Tool &tool : tools)
            names += (names.empty() ? "" : ", ") + Describe(tool);
        std::fprintf(stderr, "virtual-unit: several tools run on the virtual module (%s): choose one with --pid\n",
                     names.c_str());
        return kUsage;
    }
    // For example, words {"plug", "VK40R-0002", "1-4"} give "plug VK40R-0002 1-4".
    std::string request = command;
    for (std::size_t k = 1; k < words.size(); ++k)
        request += ' ' + words[k];
    return Change(folder.path, tools.front(), request);
}
