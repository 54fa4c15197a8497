#pragma once
// Cancels the requests that carry it. One token may serve several requests;
// once cancelled it stays cancelled.
#include <QObject>

namespace kiv::net {

class HttpCancel : public QObject
{
    Q_OBJECT
public:
    void cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        Q_EMIT cancelled();
    }
    bool isCancelled() const { return m_cancelled; }

Q_SIGNALS:
    void cancelled();

private:
    bool m_cancelled = false;
};

} // namespace kiv::net
