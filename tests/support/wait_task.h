#pragma once
// Runs a task to its end in a nested event loop and hands back its value or
// the exception it ended with (QCoro::waitFor alone would never return).
#include <QCoro/QCoroTask>

#include <exception>
#include <type_traits>
#include <memory>
#include <optional>

namespace kiv::test {

template<typename T>
struct TaskOutcome
{
    std::optional<T> value;
    std::exception_ptr error;

    // Rethrows the error as E and returns it; fails the caller's check when
    // the task did not end with an E.
    template<typename E>
    std::optional<E> errorAs() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const E &e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
};

namespace detail {
template<typename T>
QCoro::Task<TaskOutcome<T>> capture(QCoro::Task<T> task)
{
    TaskOutcome<T> out;
    try {
        out.value = co_await std::move(task);
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}
inline QCoro::Task<TaskOutcome<bool>> captureVoid(QCoro::Task<> task)
{
    TaskOutcome<bool> out;
    try {
        co_await std::move(task);
        out.value = true;
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}
template<typename T>
QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> out, std::shared_ptr<bool> done)
{
    *out = co_await capture(std::move(task));
    *done = true;
}
} // namespace detail

// A task started now and left running; the test drives the event loop (and
// any fake clock) and looks at `done` and `outcome`.
template<typename T>
struct RunningTask
{
    std::shared_ptr<TaskOutcome<T>> outcome = std::make_shared<TaskOutcome<T>>();
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
};

template<typename T>
RunningTask<T> startTask(QCoro::Task<T> task)
{
    RunningTask<T> running;
    detail::runInto(std::move(task), running.outcome, running.done);
    return running;
}

namespace detail {
inline QCoro::Task<bool> asDone(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return true;
}
} // namespace detail

// The void form: the value is true once the task has ended.
inline RunningTask<bool> startTask(QCoro::Task<> task)
{
    return startTask(detail::asDone(std::move(task)));
}

template<typename T>
TaskOutcome<T> waitTask(QCoro::Task<T> task)
{
    return QCoro::waitFor(detail::capture(std::move(task)));
}

inline TaskOutcome<bool> waitTask(QCoro::Task<> task)
{
    return QCoro::waitFor(detail::captureVoid(std::move(task)));
}

// Runs the task to its end and returns its value, or rethrows what it threw.
template<typename T>
T run(QCoro::Task<T> task)
{
    if constexpr (std::is_void_v<T>) {
        auto out = waitTask(std::move(task));
        if (out.error)
            std::rethrow_exception(out.error);
    } else {
        auto out = waitTask(std::move(task));
        if (out.error)
            std::rethrow_exception(out.error);
        return std::move(*out.value);
    }
}

} // namespace kiv::test
