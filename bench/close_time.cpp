// Closing the window while an exchange is in flight, the real entry on the
// virtual module, each round a process of its own:
//   read:  a read waits for a unit that answers DELAY ms after each request;
//          the figure is the close to the process's end.
//   apply: an Apply's writes are under way, each answered DELAY ms late; the
//          figure is the close to the process's end, which must first see
//          every write answered (the child reports what the unit holds), and
//          the last write's answer to the process's end.
//
//   vkbench_close_time ROUNDS READ_DELAY_MS APPLY_DELAY_MS
//
// Rounds alternate between the two cases. Times are CLOCK_MONOTONIC in the
// child and the parent alike (std::chrono::steady_clock).
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/application.h"
#include "ui/mainwindow.h"
#include "vdcontrol.h"

namespace {

constexpr int kEditedRegister = 23;
constexpr int kEditedValue = 777;
constexpr int kWritesPerApply = 4;  // three ranges and the apply marker

long long nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The unit's write requests (function 0x10 or 0x06) since the log was cleared.
int writeRequests(int unit)
{
    int writes = 0;
    for (int i = 0; i < VD_RequestsKept(unit); ++i) {
        std::uint8_t request[256];
        if (VD_Request(unit, i, request, sizeof request) > 0 && (request[0] == 0x10 || request[0] == 0x06))
            ++writes;
    }
    return writes;
}

int child(bool apply, int delayMs, char *program)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::at_quick_exit([] {
        std::printf("EXIT %lld\n", nowUs());
        std::fflush(stdout);
    });
    int qtArgc = 1;
    char *qtArgv[] = {program, nullptr};
    const int status = runApplication(qtArgc, qtArgv, [apply, delayMs](MainWindow &window) {
        QObject::connect(&window, &MainWindow::operationShown, &window, [&window, apply, delayMs] {
            QObject::disconnect(&window, &MainWindow::operationShown, &window, nullptr);
            VD_ClearRequests(1);
            if (apply) {
                auto *field = qobject_cast<QLineEdit *>(window.controlForRegister(kEditedRegister));
                field->selectAll();
                QTest::keyClicks(field, QString::number(kEditedValue));
                VD_DelayAnswer(delayMs);
                QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("applyButton")), Qt::LeftButton);
                while (writeRequests(1) == 0)
                    QCoreApplication::processEvents();
            } else {
                VD_DelayAnswer(delayMs);
                window.findChild<QPushButton *>(QStringLiteral("connectButton"))->click();
                while (VD_RequestCount(1) == 0)
                    QCoreApplication::processEvents();
            }
            std::printf("CLOSE %lld\n", nowUs());
            std::fflush(stdout);
            window.close();
        });
    });
    // Here the exit's wait is over: every write answered, the module let go.
    std::printf("EXIT %lld\n", nowUs());
    if (apply)
        std::printf("WRITES %d %d\n", writeRequests(1), int(VD_GetRegister(1, kEditedRegister)));
    return status;
}

struct Round {
    double closeToEndMs = 0;
    double writesDoneToEndMs = 0;
};

bool runRound(const char *self, bool apply, int delayMs, Round &round)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        const std::string delay = std::to_string(delayMs);
        execl(self, self, "--child", apply ? "apply" : "read", delay.c_str(), nullptr);
        _exit(127);
    }
    close(pipeFds[1]);
    std::string output;
    char buffer[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, std::size_t(n));
    int status = 0;
    waitpid(pid, &status, 0);
    const long long end = nowUs();
    close(pipeFds[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "child (%s) ended with status %d:\n%s", apply ? "apply" : "read", status, output.c_str());
        return false;
    }
    long long closed = 0, exited = 0;
    int writes = -1, value = -1;
    for (const char *line = output.c_str(); *line; line = std::strchr(line, '\n') ? std::strchr(line, '\n') + 1 : "") {
        std::sscanf(line, "CLOSE %lld", &closed);
        std::sscanf(line, "EXIT %lld", &exited);
        std::sscanf(line, "WRITES %d %d", &writes, &value);
    }
    if (!closed || !exited) {
        std::fprintf(stderr, "child (%s) did not report its close and exit:\n%s", apply ? "apply" : "read",
                     output.c_str());
        return false;
    }
    if (apply && (writes != kWritesPerApply || value != kEditedValue)) {
        std::fprintf(stderr, "apply: %d writes of %d sent, the unit holds %d, not %d\n", writes, kWritesPerApply,
                     value, kEditedValue);
        return false;
    }
    round.closeToEndMs = (end - closed) / 1000.0;
    round.writesDoneToEndMs = (end - exited) / 1000.0;
    return true;
}

void report(const char *name, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    std::printf("%s min %.1f median %.1f max %.1f ms\n", name, values.front(), median, values.back());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return child(std::strcmp(argv[2], "apply") == 0, std::atoi(argv[3]), argv[0]);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ROUNDS READ_DELAY_MS APPLY_DELAY_MS\n", argv[0]);
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    const int readDelay = std::atoi(argv[2]);
    const int applyDelay = std::atoi(argv[3]);
    std::vector<double> readClose, applyClose, applyAfterWrites;
    for (int i = 0; i < rounds; ++i) {
        for (const bool apply : {false, true}) {
            Round round;
            if (!runRound("/proc/self/exe", apply, apply ? applyDelay : readDelay, round))
                return 1;
            (apply ? applyClose : readClose).push_back(round.closeToEndMs);
            if (apply)
                applyAfterWrites.push_back(round.writesDoneToEndMs);
        }
    }
    std::printf("read in flight (answer %d ms): close to end\n", readDelay);
    report("  read close", readClose);
    std::printf("apply in flight (%d writes, each answered %d ms late): every write completed in every round\n",
                kWritesPerApply, applyDelay);
    report("  apply close", applyClose);
    report("  apply writes done", applyAfterWrites);
    return 0;
}
