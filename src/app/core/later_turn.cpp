#include "core/later_turn.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <deque>

namespace kiv {

namespace {

struct Piece
{
    QPointer<QObject> context;
    bool bound = false;
    std::function<void()> run;
};

std::deque<Piece> g_pieces;
bool g_armed = false;

void runNext();

void arm()
{
    if (g_armed || g_pieces.empty() || !QCoreApplication::instance())
        return;
    g_armed = true;
    // A timer, not a posted event: timers wait while posted events keep
    // coming, and the next piece would run before the timers already due.
    QTimer::singleShot(1, QCoreApplication::instance(), runNext);
}

void runNext()
{
    g_armed = false;
    while (!g_pieces.empty()) {
        Piece piece = std::move(g_pieces.front());
        g_pieces.pop_front();
        if (piece.bound && !piece.context)
            continue;
        // Armed first: a piece may queue more, or open a loop of its own.
        arm();
        piece.run();
        return;
    }
}

} // namespace

void runOnLaterTurn(QObject *context, std::function<void()> piece)
{
    g_pieces.push_back(Piece{QPointer<QObject>(context), context != nullptr, std::move(piece)});
    arm();
}

} // namespace kiv
