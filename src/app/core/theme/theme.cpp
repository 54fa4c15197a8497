/*
 * Builds a Theme from a set of colours and applies it to a widget tree. The colours come from the
 * provider palette unless the theme is fixed; otherwise they are the built-in palette for the
 * brightness. The colours feed a QPalette and two style sheets. applyTheme marks its root with
 * dynamic properties, and isDark and isFixedTheme find them by walking up the parent chain.
 */
#include "core/theme/theme.h"

#include "core/theme/field_style.h"
#include "core/theme/fixed_theme.h"

#include <QApplication>
#include <QToolTip>
#include <QWidget>

namespace kiv {

namespace {
// Presence of this property is what marks a widget as a themed root.
constexpr const char *kDarkProperty = "kivThemeDark";
// Read only on the root that also carries the dark property; anywhere else it is ignored.
constexpr const char *kFixedProperty = "kivThemeFixed";
} // namespace

QFont TextStyle::font() const
{
    QFont f(QString::fromLatin1(kFontFamily));
    f.setPixelSize(pixelSize);
    // The text styles use the 100–900 weight numbers, which the cast takes over directly, e.g. 600
    // becomes QFont::DemiBold.
    f.setWeight(static_cast<QFont::Weight>(weight));
    // At zero the spacing is left unset rather than forced to an explicit absolute 0.
    if (letterSpacing != 0.0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return f;
}

QColor withOpacity(QColor color, double opacity)
{
    // Scales the colour's existing alpha rather than replacing it: alpha 0.5 at opacity 0.3 gives
    // 0.15.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

namespace {

Theme makeTheme(Brightness brightness, bool fixed)
{
    Theme theme;
    theme.brightness = brightness;
    const auto &provider = AppColors::providerPalette();
    // A fixed theme ignores the provider, so the camera page keeps its own colours whatever a
    // provider sets.
    theme.colors =
        provider && !fixed ? *provider : (brightness == Brightness::dark ? AppColors::dark() : AppColors::light());
    const AppColors &c = theme.colors;

    theme.font = text_styles::bodyMedium.font();

    QPalette p;
    // The same roles go into every group so unfocused windows look like focused ones; the lines
    // after the loop then override the disabled text roles.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, c.background);
        p.setColor(group, QPalette::WindowText, c.textPrimary);
        p.setColor(group, QPalette::Base, c.surface);
        p.setColor(group, QPalette::AlternateBase, c.pressed);
        p.setColor(group, QPalette::Text, c.textPrimary);
        p.setColor(group, QPalette::PlaceholderText, c.textSecondary);
        p.setColor(group, QPalette::Button, c.surface);
        p.setColor(group, QPalette::ButtonText, c.textPrimary);
        p.setColor(group, QPalette::BrightText, c.onAccent);
        // The highlight is translucent accent, so highlighted text can stay in the primary text
        // colour.
        p.setColor(group, QPalette::Highlight, withOpacity(c.accent, 0.3));
        p.setColor(group, QPalette::HighlightedText, c.textPrimary);
        p.setColor(group, QPalette::Link, c.accent);
        p.setColor(group, QPalette::LinkVisited, c.accent);
        p.setColor(group, QPalette::ToolTipBase, c.surface);
        p.setColor(group, QPalette::ToolTipText, c.textPrimary);
        p.setColor(group, QPalette::Mid, c.border);
        p.setColor(group, QPalette::Dark, c.border);
        p.setColor(group, QPalette::Light, c.pressed);
    }
    p.setColor(QPalette::Disabled, QPalette::Text, c.textSecondary);
    p.setColor(QPalette::Disabled, QPalette::WindowText, c.textSecondary);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, c.textSecondary);
    theme.palette = p;

    // Alpha is written in 0–1 with three decimals: accent (10,132,255) at 0.3 becomes
    // "rgba(10,132,255,0.300)". In the field sheet, the border colour %3 also serves as the
    // progress track and the accent %5 as the focus border and the chunk.
    const auto css = [](const QColor &color) {
        return QStringLiteral("rgba(%1,%2,%3,%4)")
            .arg(color.red())
            .arg(color.green())
            .arg(color.blue())
            .arg(color.alphaF(), 0, 'f', 3);
    };
    // Only the standard widgets the screens use get a style sheet; our own
    // controls paint themselves from the palette.
    theme.fieldSheet =
        QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit {"
                       " background: %1; color: %2; border: 1px solid %3; border-radius: 16px; padding: 15px;"
                       " selection-background-color: %4; selection-color: %2; font-size: 16px; }"
                       "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border-color: %5; }"
                       "QProgressBar { background: %3; border: none; border-radius: 2px; max-height: 4px;"
                       " color: transparent; }"
                       "QProgressBar::chunk { background: %5; border-radius: 2px; }")
            .arg(css(c.surface), css(c.textPrimary), css(c.border), css(withOpacity(c.accent, 0.3)), css(c.accent));
    theme.tipSheet = QStringLiteral("QToolTip { background: %1; color: %2; border: 1px solid %3; }")
                         .arg(css(c.surface), css(c.textPrimary), css(c.border));
    return theme;
}

} // namespace

Theme buildTheme(Brightness brightness)
{
    return makeTheme(brightness, false);
}

void applyFixedTheme(QWidget *root, Brightness brightness)
{
    if (!root)
        return;
    // applyTheme clears the fixed flag, so the flag must be set after it returns.
    applyTheme(root, makeTheme(brightness, true));
    root->setProperty(kFixedProperty, true);
}

void applyTheme(QWidget *root, const Theme &theme)
{
    if (!root)
        return;
    // Set for fixed themes as well, since isDark and isFixedTheme both stop at the first widget
    // carrying this property.
    root->setProperty(kDarkProperty, theme.brightness == Brightness::dark);
    // Clearing the property means an earlier applyFixedTheme on the same root no longer counts.
    root->setProperty(kFixedProperty, QVariant());
    // The style sheet's polish hands the styled widgets the application's
    // palette, not their parent's: that one must be the theme's too (tool
    // tips, which have no parent here, read it as well). The sheets go first,
    // so the palette set after them is the one that stays.
    QApplication::setPalette(theme.palette);
    QToolTip::setPalette(theme.palette);
    QToolTip::setFont(theme.font);
    applyFieldStyle(root, theme.fieldSheet, theme.tipSheet);
    root->setFont(theme.font);
    root->setPalette(theme.palette);
    // Without autofill the root would not paint its Window colour behind the children.
    root->setAutoFillBackground(true);
    // Our controls read the palette while painting; repaint them all.
    root->update();
    // findChildren is recursive by default, so this reaches every descendant, not only direct
    // children.
    for (QWidget *child : root->findChildren<QWidget *>())
        child->update();
}

bool isDark(const QWidget *place)
{
    // The nearest themed ancestor wins, so a subtree given its own theme overrides the one on the
    // window.
    for (const QWidget *w = place; w; w = w->parentWidget()) {
        const QVariant v = w->property(kDarkProperty);
        if (v.isValid())
            return v.toBool();
    }
    return true;
}

bool isFixedTheme(const QWidget *place)
{
    for (const QWidget *w = place; w; w = w->parentWidget()) {
        // Only the nearest themed widget decides: a nearer non-fixed theme hides a fixed one
        // further up.
        if (w->property(kDarkProperty).isValid())
            return w->property(kFixedProperty).toBool();
    }
    return false;
}

QColor hairline(const QWidget *place, double opacity)
{
    // With the default opacity of 0.1, dark mode gives white at alpha 0.1.
    return withOpacity(isDark(place) ? QColor(255, 255, 255) : QColor(0, 0, 0), opacity);
}

} // namespace kiv
