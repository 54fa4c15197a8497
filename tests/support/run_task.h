#pragma once
// Runs a task to its end on a nested event loop and hands back its result or
// rethrows its exception (QCoro::waitFor would wait forever on a throw).
#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace kiv::test {

namespace detail {
template<typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T> *out, std::exception_ptr *error)
{
    try {
        *out = co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
}
inline QCoro::Task<> captureVoid(QCoro::Task<> task, std::exception_ptr *error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
}
} // namespace detail

template<typename T>
T run(QCoro::Task<T> task)
{
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(detail::captureVoid(std::move(task), &error));
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> out;
        QCoro::waitFor(detail::capture(std::move(task), &out, &error));
        if (error)
            std::rethrow_exception(error);
        return std::move(*out);
    }
}

} // namespace kiv::test
