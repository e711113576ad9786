// Runs programs in alternation and reports, per program and figure, the
// minimum and the median of the wall time from spawn and of the CPU time,
// and the ratios of the first program's to each other's.
//
//   startup_driver [--rounds N] [--warmup N] [--csv FILE] [--arg LABEL=ARG]... LABEL=PATH...
//
// --arg adds one command-line argument to the program with that label (in order).
//
// Figures: "exit" for every program (wall from spawn to exit, CPU and peak
// RSS from wait4), and the marks a program writes to the file named by
// VKBENCH_MARKS (bench/startupmarks.h: first_frame, values_shown).
//
// Each round starts at a different program so none always runs first.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// The parent's environment, copied into each child's except for the marks variable.
extern char **environ;

namespace {

struct Sample {
    // Milliseconds. For "exit" the CPU is the child's user plus system time from wait4; for a mark
    // it is the child's own figure.
    double wallMs, cpuMs;
};

struct Program {
    std::string label;
    std::string path;
    std::vector<std::string> arguments;
    // Figure name -> one sample per recorded round.
    std::map<std::string, std::vector<Sample>> figures;
    // One peak RSS in MiB per recorded round, so it has as many entries as every figure's sample
    // list.
    std::vector<double> rssMb;
};

// In the order they happen.
const char *const kFigureOrder[] = {"first_frame", "values_shown", "exit"};

// Marks are made relative to a CLOCK_MONOTONIC start, so a mark's wall value only means something
// if the child writes monotonic nanoseconds too.
double Nanoseconds(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// 1 s and 250000 µs give 1250 ms.
double Ms(const timeval &tv)
{
    return double(tv.tv_sec) * 1e3 + double(tv.tv_usec) / 1e3;
}

// Returns false on a spawn failure, a wait failure, a signal or a non-zero exit, and then leaves
// out untouched. On success out holds "exit" plus each mark read back.
bool RunOnce(const Program &p, const std::string &marksPath, std::map<std::string, Sample> &out, double &rssMb)
{
    std::fclose(std::fopen(marksPath.c_str(), "w"));  // no marks from the last run
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Qt's offscreen warnings would only add terminal time.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The child's stderr goes to /dev/null as well, so a failure shows only through the exit
    // status or signal printed here.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // argv[0] is the path itself. The pointers stay valid because p and its strings outlive the
    // spawn.
    std::vector<char *> argv{const_cast<char *>(p.path.c_str())};
    for (const std::string &argument : p.arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    const std::string marksVariable = "VKBENCH_MARKS=" + marksPath;
    // Every parent variable except an existing VKBENCH_MARKS, then this run's own, so the child
    // sees exactly one.
    std::vector<char *> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "VKBENCH_MARKS=", 14) != 0)
            env.push_back(*e);
    env.push_back(const_cast<char *>(marksVariable.c_str()));
    env.push_back(nullptr);

    pid_t pid = 0;
    // Taken just before posix_spawn, so the wall time covers spawning, loading and the whole run.
    const double start = Nanoseconds(CLOCK_MONOTONIC);
    const int rc = posix_spawn(&pid, p.path.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "%s: spawn failed: %s\n", p.path.c_str(), std::strerror(rc));
        return false;
    }
    int status = 0;
    rusage ru{};
    // Blocks until this child ends and collects its resource usage in the same call.
    if (wait4(pid, &status, 0, &ru) != pid) {
        std::perror("wait4");
        return false;
    }
    const double end = Nanoseconds(CLOCK_MONOTONIC);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: did not exit cleanly (%s %d)\n", p.path.c_str(),
                     WIFEXITED(status) ? "exit status" : "signal",
                     WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
        return false;
    }
    out.clear();
    // start at 1.0e9 ns and end at 1.35e9 ns give a wall of 350 ms.
    out["exit"] = {(end - start) / 1e6, Ms(ru.ru_utime) + Ms(ru.ru_stime)};
    // On Linux ru_maxrss is in KiB, so 51200 becomes 50.0 MiB.
    rssMb = double(ru.ru_maxrss) / 1024.0;
    std::ifstream marks(marksPath);
    std::string name;
    double wallNs = 0, cpuNs = 0;
    // Each record is a name, a wall and a CPU value in nanoseconds. Reading stops at the first
    // malformed record, and a repeated name keeps its last value.
    while (marks >> name >> wallNs >> cpuNs)
        out[name] = {(wallNs - start) / 1e6, cpuNs / 1e6};
    return true;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    // An even count averages the middle pair: {1, 2, 3, 4} gives 2.5.
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Min(const std::vector<double> &v)
{
    // Only called on filled vectors: every recorded round adds an RSS, and a figure exists only
    // with a sample.
    return *std::min_element(v.begin(), v.end());
}

// Pulls one member out of every sample through the member pointer, for example every wallMs.
std::vector<double> Field(const std::vector<Sample> &samples, double Sample::*field)
{
    std::vector<double> out;
    for (const Sample &s : samples)
        out.push_back(s.*field);
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 30;
    int warmup = 2;
    const char *csvPath = nullptr;
    std::vector<Program> programs;
    std::vector<std::string> extra;  // --arg LABEL=ARG
    // An option takes the next argument only if one follows. Any other argument holding '=' names
    // a program, and anything else prints usage.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (arg == "--warmup" && i + 1 < argc)
            warmup = std::atoi(argv[++i]);
        else if (arg == "--csv" && i + 1 < argc)
            csvPath = argv[++i];
        else if (arg == "--arg" && i + 1 < argc)
            extra.push_back(argv[++i]);
        else if (const auto eq = arg.find('='); eq != std::string::npos)
            programs.push_back({arg.substr(0, eq), arg.substr(eq + 1), {}, {}, {}});
        else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--warmup N] [--csv FILE] [--arg LABEL=ARG]... LABEL=PATH...\n", argv[0]);
            return 2;
        }
    }
    // --arg is matched only after all arguments are read, so it may come before its LABEL=PATH. A
    // repeated label gets the arguments on its first program.
    for (const std::string &e : extra) {
        const auto eq = e.find('=');
        const std::string label = e.substr(0, eq);
        auto p = std::find_if(programs.begin(), programs.end(), [&](const Program &q) { return q.label == label; });
        if (eq == std::string::npos || p == programs.end()) {
            std::fprintf(stderr, "--arg %s: no program labelled so\n", e.c_str());
            return 2;
        }
        p->arguments.push_back(e.substr(eq + 1));
    }
    if (programs.empty() || rounds < 1) {
        std::fprintf(stderr, "nothing to run\n");
        return 2;
    }

    char marksTemplate[] = "/tmp/vkbench-marks-XXXXXX";
    // mkstemp creates a uniquely named file. The descriptor is closed at once because RunOnce
    // reopens the file by path.
    const int marksFd = mkstemp(marksTemplate);
    if (marksFd < 0) {
        std::perror("mkstemp");
        return 1;
    }
    close(marksFd);
    const std::string marksPath = marksTemplate;

    FILE *csv = csvPath ? std::fopen(csvPath, "w") : nullptr;
    if (csv)
        std::fprintf(csv, "round,label,figure,wall_ms,cpu_ms,maxrss_mb\n");

    const size_t n = programs.size();
    int status = 0;
    // Warm-up rounds fill the page cache and are not recorded.
    for (int r = -warmup; r < rounds && status == 0; ++r) {
        for (size_t k = 0; k < n; ++k) {
            // The start shifts by one program each round: with 3 programs and 2 warm-up rounds,
            // round -2 runs 0, 1, 2 and round -1 runs 1, 2, 0.
            Program &p = programs[(size_t(r + warmup) + k) % n];
            std::map<std::string, Sample> samples;
            double rss = 0;
            if (!RunOnce(p, marksPath, samples, rss)) {
                status = 1;
                break;
            }
            if (r < 0)
                continue;
            // A mark missing from one round but not another would compare unlike runs.
            if (!p.figures.empty() && p.figures.size() != samples.size()) {
                std::fprintf(stderr, "%s: round %d has %zu figures, earlier rounds %zu\n", p.label.c_str(), r,
                             samples.size(), p.figures.size());
                status = 1;
                break;
            }
            for (const auto &[figure, sample] : samples) {
                p.figures[figure].push_back(sample);
                if (csv)
                    std::fprintf(csv, "%d,%s,%s,%.3f,%.3f,%.3f\n", r, p.label.c_str(), figure.c_str(),
                                 sample.wallMs, sample.cpuMs, rss);
            }
            p.rssMb.push_back(rss);
        }
    }
    if (csv)
        std::fclose(csv);
    // The marks file is removed even when a run failed.
    unlink(marksPath.c_str());
    if (status != 0)
        return status;

    std::printf("%d rounds, alternating, after %d warm-up rounds; ms from spawn\n", rounds, warmup);
    for (const Program &p : programs) {
        for (const char *figure : kFigureOrder) {
            const auto it = p.figures.find(figure);
            if (it == p.figures.end())
                continue;
            const std::vector<double> wall = Field(it->second, &Sample::wallMs), cpu = Field(it->second, &Sample::cpuMs);
            std::printf("program %-10s %-12s wall_min %8.1f wall_median %8.1f cpu_min %8.1f cpu_median %8.1f\n",
                        p.label.c_str(), figure, Min(wall), Median(wall), Min(cpu), Median(cpu));
        }
        std::printf("program %-10s %-12s maxrss_min %6.1f maxrss_median %6.1f (MiB)\n", p.label.c_str(), "memory",
                    Min(p.rssMb), Median(p.rssMb));
    }
    // The first LABEL=PATH is the subject. Each ratio divides it by one other program: 120 ms
    // against 100 ms prints 1.200.
    const Program &subject = programs.front();
    for (size_t k = 1; k < n; ++k) {
        const Program &ref = programs[k];
        for (const char *figure : kFigureOrder) {
            const auto s = subject.figures.find(figure), r = ref.figures.find(figure);
            // A figure missing from either program is left out of that pair.
            if (s == subject.figures.end() || r == ref.figures.end())
                continue;
            const auto ratio = [&](double Sample::*field, bool median) {
                const std::vector<double> a = Field(s->second, field), b = Field(r->second, field);
                return median ? Median(a) / Median(b) : Min(a) / Min(b);
            };
            std::printf("ratio %s/%s %-12s wall_min %.3f wall_median %.3f cpu_min %.3f cpu_median %.3f\n",
                        subject.label.c_str(), ref.label.c_str(), figure, ratio(&Sample::wallMs, false),
                        ratio(&Sample::wallMs, true), ratio(&Sample::cpuMs, false), ratio(&Sample::cpuMs, true));
        }
        std::printf("ratio %s/%s %-12s maxrss_min %.3f maxrss_median %.3f\n", subject.label.c_str(), ref.label.c_str(),
                    "memory", Min(subject.rssMb) / Min(ref.rssMb), Median(subject.rssMb) / Median(ref.rssMb));
    }
    return 0;
}
