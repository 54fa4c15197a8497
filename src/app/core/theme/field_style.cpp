#include "core/theme/field_style.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTextEdit>
#include <QWidget>

namespace kiv {

namespace {

constexpr const char *kSheetProperty = "kivFieldSheet";
constexpr const char *kRulesProperty = "kivFieldRules";

QString &tipSheet()
{
    static QString sheet;
    return sheet;
}

bool isField(const QWidget *w)
{
    return qobject_cast<const QLineEdit *>(w) || qobject_cast<const QPlainTextEdit *>(w) ||
           qobject_cast<const QTextEdit *>(w) || qobject_cast<const QProgressBar *>(w);
}

bool isTip(const QWidget *w)
{
    // Qt's tool tip label, a window of its own outside every root.
    return w->inherits("QTipLabel");
}

void style(QWidget *w)
{
    QString sheet;
    if (isTip(w)) {
        sheet = tipSheet();
    } else {
        const QWidget *host = w;
        while (host && !host->property(kSheetProperty).isValid())
            host = host->parentWidget();
        // Without a theme above it, its own rules alone.
        if (host)
            sheet = host->property(kSheetProperty).toString();
        sheet += w->property(kRulesProperty).toString();
    }
    if (w->styleSheet() != sheet)
        w->setStyleSheet(sheet);
}

class FieldStyler : public QObject
{
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!watched->isWidgetType())
            return false;
        auto *w = static_cast<QWidget *>(watched);
        if (event->type() == QEvent::Polish && (isField(w) || isTip(w)))
            style(w);
        // Placing a tip replaces its sheet with an empty one, to take its
        // widget's cascade instead: the tip's own comes back.
        else if (event->type() == QEvent::StyleChange && isTip(w))
            style(w);
        return false;
    }
};

void installStyler()
{
    static QPointer<FieldStyler> styler;
    if (styler || !qApp)
        return;
    styler = new FieldStyler;
    styler->setParent(qApp);
    qApp->installEventFilter(styler);
}

} // namespace

void applyFieldStyle(QWidget *root, const QString &sheet, const QString &tips)
{
    installStyler();
    root->setProperty(kSheetProperty, sheet);
    tipSheet() = tips;
    // Widgets polished before: inputs and tips styled now, as the ones still
    // to come will be. A screen's own sheet hands its widgets the application's
    // palette as it was when they were polished: polished again, they take
    // the new one.
    const auto refresh = [](QWidget *w) {
        if (!w->testAttribute(Qt::WA_WState_Polished))
            return;
        if (isField(w) || isTip(w))
            style(w);
        else if (!w->styleSheet().isEmpty())
            w->setStyleSheet(w->styleSheet());
    };
    refresh(root);
    for (QWidget *child : root->findChildren<QWidget *>())
        refresh(child);
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (isTip(top))
            refresh(top);
    }
}

void setFieldRules(QWidget *field, const QString &rules)
{
    const QVariant had = field->property(kRulesProperty);
    if (had.isValid() && had.toString() == rules)
        return;
    field->setProperty(kRulesProperty, rules);
    if (field->testAttribute(Qt::WA_WState_Polished))
        style(field);
}

} // namespace kiv
