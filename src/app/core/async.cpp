#include "core/async.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcAsync, "kiv.async")

namespace kiv {

namespace {
QCoro::Task<> runLogged(QCoro::Task<> task, const char *what)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        qCWarning(lcAsync) << what << "failed:" << e.what();
    } catch (...) {
        qCWarning(lcAsync) << what << "failed";
    }
}
} // namespace

void fireAndForget(QCoro::Task<> task, const char *what)
{
    // The wrapper task is detached; it owns the inner task until it ends.
    runLogged(std::move(task), what);
}

} // namespace kiv
