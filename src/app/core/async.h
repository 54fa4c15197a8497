#pragma once
// The two shapes of background work: fire-and-forget tasks whose failure is
// only logged, and single-flight operations that later callers join.
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QObject>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace kiv {

// Starts the task without waiting; an exception it ends with is logged under
// `what` and goes no further.
void fireAndForget(QCoro::Task<> task, const char *what);

// A completion that any number of awaiters can join. The first caller starts
// the work and completes it; later callers await the same outcome.
class SharedCompletionSignal : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void done();
};

template<typename T>
class SharedCompletion
{
public:
    bool finished() const { return m_state->finished; }

    void complete(T value)
    {
        m_state->value = std::move(value);
        finish();
    }
    void fail(std::exception_ptr e)
    {
        m_state->error = std::move(e);
        finish();
    }

    // Awaits the outcome (returns at once when already finished).
    QCoro::Task<T> wait() const
    {
        auto state = m_state; // keep alive across the suspension
        if (!state->finished)
            co_await qCoro(state->signal.get(), &SharedCompletionSignal::done);
        if (state->error)
            std::rethrow_exception(state->error);
        // A copy for every awaiter: QCoro's co_return moves from an lvalue.
        co_return T(*state->value);
    }

private:
    struct State
    {
        bool finished = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::unique_ptr<SharedCompletionSignal> signal = std::make_unique<SharedCompletionSignal>();
    };
    void finish()
    {
        m_state->finished = true;
        Q_EMIT m_state->signal->done();
    }
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The void form.
struct Done
{
};

} // namespace kiv
