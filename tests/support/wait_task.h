#pragma once
// Runs a task to its end in a nested event loop and hands back its value or
// the exception it ended with (QCoro::waitFor alone would never return).
#include <QCoro/QCoroTask>

#include <exception>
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
} // namespace detail

template<typename T>
TaskOutcome<T> waitTask(QCoro::Task<T> task)
{
    return QCoro::waitFor(detail::capture(std::move(task)));
}

inline TaskOutcome<bool> waitTask(QCoro::Task<> task)
{
    return QCoro::waitFor(detail::captureVoid(std::move(task)));
}

} // namespace kiv::test
