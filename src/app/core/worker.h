#pragma once
// Pure work on values off the GUI thread: parsing a downloaded body or the
// stored list into servers. The work must touch no shared object; the caller
// resumes on its own thread and re-checks its state before applying the result.
#include "core/memory_pages.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace kiv {

template <typename F> QCoro::Task<std::invoke_result_t<F &>> onWorker(F work)
{
    using Result = std::invoke_result_t<F &>;
    struct Outcome
    {
        std::optional<Result> value;
        std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run([work = std::move(work)]() mutable {
        Outcome outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            // Carried back, so the caller sees the very exception it would have.
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

// Frees a large value (a document of thousands of entries) on a worker, so
// that taking it apart does not hold the loop either. Drops only this reference.
template <typename T> void releaseOnWorker(std::shared_ptr<T> value)
{
    if (value)
        QThreadPool::globalInstance()->start([value = std::move(value)]() mutable { value.reset(); });
}

// Starts every thread of the pool ahead of work that will soon keep all of
// them busy, each with `heapEach` bytes of its heap readied
// (readyThreadHeap): the work then waits for neither.
inline void readyWorkers(qsizetype heapEach)
{
    QThreadPool *pool = QThreadPool::globalInstance();
    // Each start finds the threads before it still busy, and makes one more.
    for (int i = 0; i < pool->maxThreadCount(); ++i)
        pool->start([heapEach] { readyThreadHeap(heapEach); });
}

} // namespace kiv
