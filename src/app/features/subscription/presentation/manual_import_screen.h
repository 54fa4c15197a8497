#pragma once
// The page where a subscription address or share links are typed or pasted.
#include <QCoro/QCoroTask>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QPlainTextEdit;

namespace kiv {

class AppController;
class PrimaryButton;
class TextBlock;

class ManualImportScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr const char *kPlaceholder = "https://sub.example.com/abc123";

    explicit ManualImportScreen(AppController *app, QWidget *parent = nullptr);

    bool busy() const { return m_busy; }
    const std::optional<QString> &errorText() const { return m_errorText; }
    QPlainTextEdit *field() const { return m_field; }

    // The paste and submit steps.
    void pasteStep();
    QCoro::Task<> submitStep();

    // Whether the text is worth handing to the import: JSON, or some line
    // that reads as a link.
    static bool looksImportable(const QString &text);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setBusy(bool busy);
    void setErrorText(std::optional<QString> text);
    void closeWith(const QString &result);

    QPointer<AppController> m_app;
    bool m_busy = false;
    std::optional<QString> m_errorText;
    bool m_focused = false;

    QPlainTextEdit *m_field = nullptr;
    QWidget *m_paste = nullptr;
    TextBlock *m_error = nullptr;
    PrimaryButton *m_submit = nullptr;
};

// Pushes the manual import page on the navigator of `place`: "added" after an
// import that did not fail, none when the user closed it.
QCoro::Task<std::optional<QString>> openManualImport(QWidget *place, AppController *app);

// Pushes the manual import page each time the controller asks for it (the
// "paste by hand" action of a link that failed to import), for as long as
// `place` lives.
QMetaObject::Connection openManualImportOnRequest(AppController *app, QWidget *place);

} // namespace kiv
