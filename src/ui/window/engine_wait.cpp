// Tries an engine call again and again, running the window's events between
// tries.
#include "ui/window/engine_wait.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace {
constexpr int kRetryMs = 20;
}  // namespace

bool wait_for_engine(const std::function<bool()>& attempt, int total_ms) {
    QElapsedTimer clock;
    clock.start();
    while (!attempt()) {
        if (clock.elapsed() >= total_ms) return false;
        QEventLoop pause;
        QTimer::singleShot(kRetryMs, &pause, &QEventLoop::quit);
        pause.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return true;
}
