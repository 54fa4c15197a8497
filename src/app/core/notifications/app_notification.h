#pragma once
// One in-app notice. Notices are compared by identity (the shared pointer), so
// posting the same text twice gives two notices and two banners.
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kiv {

enum class NotificationKind { success, warning, error };

class AppNotification
{
public:
    AppNotification(NotificationKind kind, QString message, std::optional<QString> actionLabel = std::nullopt,
                    std::function<void()> onAction = {})
        : m_kind(kind), m_message(std::move(message)), m_actionLabel(std::move(actionLabel)),
          m_onAction(std::move(onAction))
    {
    }

    NotificationKind kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    const std::optional<QString> &actionLabel() const { return m_actionLabel; }
    const std::function<void()> &onAction() const { return m_onAction; }

private:
    NotificationKind m_kind;
    QString m_message;
    std::optional<QString> m_actionLabel;
    std::function<void()> m_onAction;
};

using AppNotificationPtr = std::shared_ptr<const AppNotification>;

} // namespace kiv
