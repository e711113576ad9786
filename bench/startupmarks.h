// Marks of a start-up measurement: the first frame drawn, then the first
// frame that shows the unit's values; the window is closed after that, so
// the process's end is the third figure.
//
// Each mark is a call of a function of its own, so that callgrind can dump
// its counts there (--dump-after=vkbench_mark_*), and, when VKBENCH_MARKS
// names a file, a line "NAME MONOTONIC_NS CPU_NS" appended to it for
// vkbench_startup_driver. Include from one file per program.
#pragma once

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>

namespace startupmarks {

inline void record(const char *name)
{
    static FILE *const file = [] {
        const char *path = std::getenv("VKBENCH_MARKS");
        return path && *path ? std::fopen(path, "a") : nullptr;
    }();
    if (!file)
        return;
    timespec wall{}, cpu{};
    clock_gettime(CLOCK_MONOTONIC, &wall);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    std::fprintf(file, "%s %lld %lld\n", name, wall.tv_sec * 1000000000LL + wall.tv_nsec,
                 cpu.tv_sec * 1000000000LL + cpu.tv_nsec);
    std::fflush(file);
}

} // namespace startupmarks

extern "C" [[gnu::noinline]] void vkbench_mark_first_frame()
{
    startupmarks::record("first_frame");
}

extern "C" [[gnu::noinline]] void vkbench_mark_values_shown()
{
    startupmarks::record("values_shown");
}

// Watches a top-level window's frames. Once the first has been drawn it
// marks it and calls firstFrame; after valuesSet(), once the window has been
// drawn again, it marks the values shown and closes the window.
class StartupMarks : public QObject {
public:
    // A window that never gets that far ends the process with exit code 3,
    // so a broken measurement cannot hang the driver or pass for a fast start
    // (the tool's entry ignores the event loop's result). So does a window
    // drawn before the marks were set. The limit leaves room for callgrind.
    explicit StartupMarks(QWidget &window) : QObject(&window), m_window(window)
    {
        QWindow *handle = window.windowHandle();
        if (!handle || handle->isExposed()) {
            std::fprintf(stderr, "StartupMarks: the window was shown before its marks were set\n");
            std::_Exit(3);
        }
        handle->installEventFilter(this);
        window.installEventFilter(this);
        QTimer::singleShot(60000, this, [] { std::_Exit(3); });
    }

    std::function<void()> firstFrame;

    // The values are in the controls: the next frame shows them.
    void valuesSet() { m_valuesSet = true; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The first frame is painted and flushed while the platform window
        // handles its first expose, later ones while the widget handles an
        // update request: handled here, so each mark comes right after.
        const bool firstExpose = !m_firstFrameDrawn && event->type() == QEvent::Expose;
        const bool valuesFrame = m_firstFrameDrawn && m_valuesSet && !m_closing
            && event->type() == QEvent::UpdateRequest && watched == &m_window;
        if (m_handling || (!firstExpose && !valuesFrame))
            return false;
        m_handling = true;
        watched->event(event);
        m_handling = false;
        if (firstExpose) {
            if (!m_window.windowHandle()->isExposed())
                return true;
            m_firstFrameDrawn = true;
            vkbench_mark_first_frame();
            if (firstFrame)
                firstFrame();
        } else {
            m_closing = true;
            vkbench_mark_values_shown();
            QTimer::singleShot(0, &m_window, &QWidget::close);
        }
        return true;
    }

private:
    QWidget &m_window;
    bool m_handling = false;
    bool m_firstFrameDrawn = false;
    bool m_valuesSet = false;
    bool m_closing = false;
};
