#pragma once
// The page where a subscription address or share links are typed or pasted.
#include <QCoro/QCoroTask>

#include <QString>
#include <QWidget>

#include <optional>

namespace kiv {

class AppController;

class ManualImportScreen : public QWidget
{
    Q_OBJECT
public:
    explicit ManualImportScreen(AppController *app, QWidget *parent = nullptr);
};

// Pushes the manual import page on the navigator of `place`: "added" after an
// import that did not fail, none when the user closed it.
QCoro::Task<std::optional<QString>> openManualImport(QWidget *place, AppController *app);

} // namespace kiv
