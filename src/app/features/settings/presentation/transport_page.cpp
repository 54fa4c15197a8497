/*
 * Builds the transport page as two groups. TLS fragmentation has a toggle plus length and delay
 * entries. Mux has a toggle plus a stream count entry. Each dependent entry is built only when its
 * toggle's setting is on at build time; otherwise its slot is nullptr. Every edit on this page
 * uses `SavePath::apply` instead of `save`.
 */
#include "features/settings/presentation/transport_page.h"

#include "app_controller.h"
#include "core/i18n/l.h"

namespace kiv {

TransportPage::TransportPage(AppController *app, QWidget *parent) : _Page(app, L::tr("Параметры транспорта"), parent)
{
    setObjectName(QStringLiteral("transportPage"));
}

QList<QWidget *> TransportPage::build()
{
    const AppSettings &s = app()->settings;
    // Each entry opens with the current value as its initial text. Length and delay also carry
    // hint strings ("10-20" and "0").
    AskTextOptions length;
    length.initial = s.fragmentLength;
    length.hint = QStringLiteral("10-20");
    AskTextOptions delay;
    delay.initial = s.fragmentDelay;
    delay.hint = QStringLiteral("0");
    AskTextOptions streams;
    streams.initial = QString::number(s.muxConcurrency);
    // The stream count is a number, so its editor asks for the number keyboard and starts from the
    // decimal text of `muxConcurrency`.
    streams.keyboard = TextKeyboard::number;
    return {
        group({
            toggle(L::tr("Фрагментация TLS"), L::tr("Для серверов, где подписка её не задала"), s.fragment,
                   SavePath::apply, [](AppSettings &a, bool on) { a.fragment = on; }),
            s.fragment ? entry(L::tr("Длина фрагмента"), std::nullopt, s.fragmentLength, L::tr("Длина фрагмента, байт"),
                               length, SavePath::apply,
                               answers::nonEmpty([](AppSettings &a, QString text) { a.fragmentLength = text; }))
                       : nullptr,
            s.fragment ? entry(L::tr("Задержка"), std::nullopt, L::trf("{0} мс", {s.fragmentDelay}),
                               L::tr("Задержка, мс"), delay, SavePath::apply,
                               answers::nonEmpty([](AppSettings &a, QString text) { a.fragmentDelay = text; }))
                       : nullptr,
        }),
        gap(kGroupGap),
        group({
            toggle(QStringLiteral("Mux"), L::tr("Несовместим с Vision, XHTTP и Hysteria2: там не включится"), s.mux,
                   SavePath::apply, [](AppSettings &a, bool on) { a.mux = on; }),
            s.mux ? entry(L::tr("Потоков Mux"), std::nullopt, QString::number(s.muxConcurrency), L::tr("Потоков Mux"),
                          streams, SavePath::apply,
                          answers::wholeNumber(settings_rules::kMuxStreams,
                                               [](AppSettings &a, qint64 n) { a.muxConcurrency = n; }))
                  : nullptr,
        }),
    };
}

} // namespace kiv
