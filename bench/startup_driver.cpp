// Runs programs in alternation and reports, per program, the medians of wall
// time from spawn to exit, CPU time and peak RSS (from wait4), and the ratios
// of the first program's medians to each other's.
//
//   startup_driver [--rounds N] [--warmup N] [--csv FILE] [--arg LABEL=ARG]... LABEL=PATH...
//
// --arg adds one command-line argument to the program with that label (in order).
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
#include <string>
#include <vector>

extern char **environ;

namespace {

struct Program {
    std::string label;
    std::string path;
    std::vector<std::string> arguments;
    std::vector<double> wallMs, cpuMs, rssMb;
};

struct Sample {
    double wallMs, cpuMs, rssMb;
};

double Now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double Ms(const timeval &tv)
{
    return tv.tv_sec * 1e3 + tv.tv_usec / 1e3;
}

bool RunOnce(const Program &p, Sample &out)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Qt's offscreen warnings would only add terminal time.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv{const_cast<char *>(p.path.c_str())};
    for (const std::string &argument : p.arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const double start = Now();
    const int rc = posix_spawn(&pid, p.path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "%s: spawn failed: %s\n", p.path.c_str(), std::strerror(rc));
        return false;
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid) {
        std::perror("wait4");
        return false;
    }
    const double end = Now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: did not exit cleanly (status 0x%x)\n", p.path.c_str(), status);
        return false;
    }
    out = {end - start, Ms(ru.ru_utime) + Ms(ru.ru_stime), ru.ru_maxrss / 1024.0};
    return true;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[size_t(q * double(v.size() - 1) + 0.5)];
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 30;
    int warmup = 2;
    const char *csvPath = nullptr;
    std::vector<Program> programs;
    std::vector<std::string> extra;  // --arg LABEL=ARG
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
            programs.push_back({arg.substr(0, eq), arg.substr(eq + 1), {}, {}, {}, {}});
        else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--warmup N] [--csv FILE] [--arg LABEL=ARG]... LABEL=PATH...\n", argv[0]);
            return 2;
        }
    }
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

    FILE *csv = csvPath ? std::fopen(csvPath, "w") : nullptr;
    if (csv)
        std::fprintf(csv, "round,label,wall_ms,cpu_ms,maxrss_mb\n");

    const size_t n = programs.size();
    // Warm-up rounds fill the page cache and are not recorded.
    for (int r = -warmup; r < rounds; ++r) {
        for (size_t k = 0; k < n; ++k) {
            Program &p = programs[(size_t(r + warmup) + k) % n];
            Sample s{};
            if (!RunOnce(p, s))
                return 1;
            if (r < 0)
                continue;
            p.wallMs.push_back(s.wallMs);
            p.cpuMs.push_back(s.cpuMs);
            p.rssMb.push_back(s.rssMb);
            if (csv)
                std::fprintf(csv, "%d,%s,%.3f,%.3f,%.3f\n", r, p.label.c_str(), s.wallMs, s.cpuMs, s.rssMb);
        }
    }
    if (csv)
        std::fclose(csv);

    std::printf("%d rounds, alternating; medians (wall p10..p90)\n", rounds);
    std::printf("%-10s %10s %19s %10s %12s\n", "program", "wall ms", "(p10..p90)", "cpu ms", "maxRSS MiB");
    for (const Program &p : programs)
        std::printf("%-10s %10.1f %8.1f..%-8.1f  %10.1f %12.1f\n", p.label.c_str(), Median(p.wallMs),
                    Quantile(p.wallMs, 0.1), Quantile(p.wallMs, 0.9), Median(p.cpuMs), Median(p.rssMb));
    const Program &subject = programs.front();
    for (size_t k = 1; k < n; ++k) {
        const Program &ref = programs[k];
        std::printf("ratio %s/%s: wall %.3f  cpu %.3f  maxRSS %.3f\n", subject.label.c_str(), ref.label.c_str(),
                    Median(subject.wallMs) / Median(ref.wallMs), Median(subject.cpuMs) / Median(ref.cpuMs),
                    Median(subject.rssMb) / Median(ref.rssMb));
    }
    return 0;
}
