#pragma once
// The settings home and its pages.
#include "features/settings/presentation/settings_page.h"

#include <QCoro/QCoroTask>

class QWidget;

namespace kiv {

class AppController;

// Where the rows that leave the settings lead; replaceable so that each
// row's call can be watched.
struct SettingsRoutes
{
    QCoro::Task<> (*profile)(QWidget *place, AppController *app);
    QCoro::Task<> (*sendMigration)(QWidget *place, AppController *app);
    QCoro::Task<> (*receiveMigration)(QWidget *place, AppController *app);

    // The screens of the program.
    static SettingsRoutes standard();
};

// The settings home: six groups of rows and the version line.
class SettingsScreen : public _Page
{
    Q_OBJECT
public:
    explicit SettingsScreen(AppController *app, QWidget *parent = nullptr);

    // The routes in force (tests replace them).
    static SettingsRoutes &routes();

protected:
    QList<QWidget *> build() override;

private:
    QCoro::Task<> _chooseLanguage();
    void leave(QCoro::Task<> (*route)(QWidget *, AppController *));
};

// Pushes the settings screen on the navigator of `place`; ends when it is closed.
QCoro::Task<> openSettings(QWidget *place, AppController *app);

} // namespace kiv
