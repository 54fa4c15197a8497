/*
 * Builds the built-in dark and light palettes, keeps one process-wide provider palette, and turns
 * a provider's JSON colour map into a full palette. fromProfile looks up each colour under several
 * alternative keys in order, parses hex text into QColor, picks the light or dark palette as the
 * base from the background's luminance, and fills every colour the map lacks from that base. The
 * border is never read from the map: it is a translucent tint composited over the surface. `of`
 * returns the provider palette unless the widget sits under a fixed theme.
 */
#include "core/theme/app_colors.h"

#include "core/encoding/encoding.h"
#include "core/theme/fixed_theme.h"
#include "core/theme/theme.h"

#include <cmath>
#include <initializer_list>

namespace kiv {

namespace {

std::optional<AppColors> &providerSlot()
{
    // Function-local, so it exists from the first call on; it is read and written only through
    // setProviderPalette, providerPalette and `of`.
    static std::optional<AppColors> slot;
    return slot;
}

AppColors makePalette(const char *bg, const char *surface, const char *border, const char *text, const char *text2,
                      const char *accent, const char *onAccent, const char *danger, const char *pressed,
                      const char *success)
{
    const auto c = [](const char *hex) { return QColor(QLatin1String(hex)); };
    // Accent is passed twice, so accent2 always starts equal to accent.
    return AppColors{c(bg),       c(surface), c(border),  c(text),    c(text2), c(accent),
                     c(onAccent), c(danger),  c(pressed), c(success), c(accent)};
}

// One value of the map as colour text: the first element of a non-empty list,
// the text form of anything that is not text, the empty text when missing.
QString colourText(const Json &map, const char *key)
{
    const auto it = map.find(key);
    if (it == map.end())
        return QString();
    // For an array, only its first element is used; for example ["#112233", "#445566"] yields
    // "#112233".
    const Json *value = &*it;
    if (value->is_array()) {
        if (value->empty())
            return QString();
        value = &value->front();
    }
    return encoding::jsonTextForm(*value);
}

std::optional<QColor> parseColour(QString text)
{
    // Only the first '#' is removed: "##AABBCC" becomes "#AABBCC", seven characters, and is
    // rejected by the length check.
    const qsizetype hash = text.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        text.remove(hash, 1);
    if (text.size() != 6 && text.size() != 8)
        return std::nullopt;
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    // toUInt accepts a sign and surrounding blanks; a colour is hex digits only.
    for (const QChar ch : text)
        if (!ch.isDigit() && !(ch >= QLatin1Char('a') && ch <= QLatin1Char('f')) &&
            !(ch >= QLatin1Char('A') && ch <= QLatin1Char('F')))
            ok = false;
    if (!ok)
        return std::nullopt;
    // Six digits are read as RRGGBB and stay opaque; for example "1A2B3C" gives red 0x1A, green
    // 0x2B, blue 0x3C. Eight digits are read as RRGGBBAA, with the last byte as alpha.
    if (text.size() == 6)
        return QColor::fromRgb((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
    return QColor::fromRgb((value >> 24) & 0xff, (value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

// The first key whose text parses wins. A key that is present but unparsable falls through to the
// next key.
std::optional<QColor> lookup(const Json &map, std::initializer_list<const char *> keys)
{
    for (const char *key : keys)
        if (auto colour = parseColour(colourText(map, key)))
            return colour;
    return std::nullopt;
}

// Composites src over dst with non-premultiplied colours. For example, a white tint at alpha 26
// (about 0.102) over an opaque surface gives outA = 1, and each channel becomes s·0.102 + d·0.898.
// If both colours are fully transparent, the result is transparent black.
QColor sourceOver(const QColor &src, const QColor &dst)
{
    const double sa = src.alphaF();
    const double da = dst.alphaF();
    const double outA = sa + da * (1.0 - sa);
    if (outA <= 0.0)
        return QColor(0, 0, 0, 0);
    const auto mix = [&](double s, double d) { return qRound((s * sa + d * da * (1.0 - sa)) / outA * 255.0); };
    return QColor::fromRgb(mix(src.redF(), dst.redF()), mix(src.greenF(), dst.greenF()), mix(src.blueF(), dst.blueF()),
                           qRound(outA * 255.0));
}

} // namespace

const AppColors &AppColors::dark()
{
    // Built once, on the first call; the returned reference stays valid for the rest of the
    // process.
    static const AppColors palette = makePalette("#0B0B0C", "#141416", "#242427", "#F4F3F0", "#8F8D88", "#C9A876",
                                                 "#14110B", "#C4605B", "#1B1B1E", "#3D8B7A");
    return palette;
}

const AppColors &AppColors::light()
{
    static const AppColors palette = makePalette("#F7F6F3", "#FFFFFF", "#E6E4DF", "#191816", "#6E6B65", "#7C6233",
                                                 "#FFFFFF", "#A5433F", "#F0EFEB", "#2B6E5F");
    return palette;
}

AppColors AppColors::of(const QWidget *place)
{
    // A widget under a fixed theme ignores the provider palette and gets the built-in palette of
    // its theme.
    if (const auto &provider = providerSlot(); provider && !isFixedTheme(place))
        return *provider;
    return isDark(place) ? dark() : light();
}

void AppColors::setProviderPalette(std::optional<AppColors> palette)
{
    providerSlot() = std::move(palette);
}

const std::optional<AppColors> &AppColors::providerPalette()
{
    return providerSlot();
}

double relativeLuminance(const QColor &color)
{
    // Turns each sRGB channel into linear light before weighting; white gives 1.0 and black gives
    // 0.
    const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

std::optional<AppColors> AppColors::fromProfile(const Json &map)
{
    if (!map.is_object())
        return std::nullopt;
    const auto background = lookup(map, {"background", "backgroundColor", "backgroundColors"});
    const auto accent = lookup(map, {"accent", "buttonColor"});
    if (!background && !accent)
        return std::nullopt;

    // With no background in the map, dark's background is measured instead, so the base stays dark
    // unless a background with luminance above 0.5 is given.
    const bool lightBase = relativeLuminance(background.value_or(dark().background)) > 0.5;
    const AppColors &base = lightBase ? light() : dark();

    AppColors out = base;
    out.background = background.value_or(base.background);
    out.accent = accent.value_or(base.accent);
    out.surface = lookup(map, {"surface", "card", "serverRowBackgroundColor"}).value_or(base.surface);
    // Opacity 0.1 as an 8-bit alpha, as colours are stored.
    const QColor edgeTint = lightBase ? QColor(0, 0, 0, 26) : QColor(255, 255, 255, 26);
    // Derived from the final surface, so a surface given by the map also changes the border.
    out.border = sourceOver(edgeTint, out.surface);
    out.textPrimary = lookup(map, {"textPrimary", "text", "serverRowTitleTextColor"}).value_or(base.textPrimary);
    out.textSecondary = lookup(map, {"textSecondary", "serverRowSubTitleTextColor"}).value_or(base.textSecondary);
    // If the map gives no onAccent colour, accents with luminance above 0.45 get the dark text
    // colour and darker accents get white.
    out.onAccent =
        lookup(map, {"onAccent", "buttonTextColor"})
            .value_or(relativeLuminance(out.accent) > 0.45 ? QColor(0x14, 0x11, 0x0B) : QColor(255, 255, 255));
    out.pressed = lookup(map, {"pressed", "selectedServerRowColor"}).value_or(base.pressed);
    // Danger and success always come from the base palette; the map cannot change them.
    out.danger = base.danger;
    out.success = base.success;
    out.accent2 = out.accent;
    return out;
}

} // namespace kiv
