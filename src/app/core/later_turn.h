#pragma once
// Work split into pieces, so that no turn of the event loop holds it for
// long. Pieces run one per turn, in the order queued, whoever queued them:
// two never share a turn, and the timers due meanwhile (a frame, an
// animation) run between two of them.
#include <QObject>

#include <coroutine>
#include <functional>

namespace kiv {

// Runs `piece` on a later turn, after the pieces queued before it. Dropped
// when `context` is gone by then (none: always run). GUI thread only.
void runOnLaterTurn(QObject *context, std::function<void()> piece);

// `co_await laterTurn();` resumes as a queued piece. The caller checks its
// state after it, as after any wait.
struct LaterTurn
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> resume)
    {
        runOnLaterTurn(nullptr, [resume] { resume.resume(); });
    }
    void await_resume() const noexcept {}
};

inline LaterTurn laterTurn()
{
    return {};
}

} // namespace kiv
