/*
 * Turns a text into a monochrome module image with libqrencode and paints that image as sharp
 * squares. The encoder's two functions come from a direct link, or else from the shared library,
 * resolved once on first use. If loading fails, both are cleared, qrModules yields a null image,
 * and paintQr then draws nothing.
 */
#include "core/widgets/qr_code.h"

#include "core/library_name.h"

#include <QLibrary>
#include <QLoggingCategory>
#include <QPainter>

#include <qrencode.h>

#include <cmath>

Q_LOGGING_CATEGORY(lcQrCode, "kiv.qr")

namespace kiv {

namespace {

// The encode and free entry points; after loading, either both are set or both are null.
struct QrEncoder
{
    decltype(&QRcode_encodeString8bit) encode = nullptr;
    decltype(&QRcode_free) free = nullptr;
};

// The encoder is loaded with the first code drawn, not with every start.
const QrEncoder &encoder()
{
    // A function-local static is initialised once, even when first calls race, so the library is
    // resolved at most once per process.
    static const QrEncoder loaded = [] {
        QrEncoder e;
#ifdef KIV_QRENCODE_LINKED
        e.encode = &QRcode_encodeString8bit;
        e.free = &QRcode_free;
#else
        QLibrary lib;
        setLibraryName(lib, QStringLiteral("libqrencode.so.4"));
        // Keeps the library mapped after this QLibrary object goes out of scope, since the
        // resolved pointers outlive it.
        lib.setLoadHints(QLibrary::PreventUnloadHint);
        if (lib.load()) {
            e.encode = reinterpret_cast<decltype(e.encode)>(lib.resolve("QRcode_encodeString8bit"));
            e.free = reinterpret_cast<decltype(e.free)>(lib.resolve("QRcode_free"));
        }
        if (!e.encode || !e.free) {
            qCWarning(lcQrCode, "libqrencode could not be loaded: %s", qUtf8Printable(lib.errorString()));
            // Drops a half-resolved pair, so callers only need to test encode.
            e = QrEncoder{};
        }
#endif
        return e;
    }();
    return loaded;
}

} // namespace

QImage qrModules(const QString &text)
{
    const QrEncoder &qr = encoder();
    if (!qr.encode)
        return {};
    const QByteArray utf8 = text.toUtf8();
    // Version 0 lets the encoder pick the smallest symbol that fits at medium error correction; a
    // null result means the text could not be encoded.
    QRcode *code = qr.encode(utf8.constData(), 0, QR_ECLEVEL_M);
    if (!code)
        return {};
    const int n = code->width;
    QImage image(n, n, QImage::Format_Mono);
    image.setColor(0, qRgb(255, 255, 255));
    image.setColor(1, qRgb(0, 0, 0));
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            image.setPixel(x, y, (code->data[y * n + x] & 1) ? 1 : 0);
    qr.free(code);
    return image;
}

void paintQr(QPainter &painter, const QRectF &box, const QImage &modules, const QColor &dark)
{
    if (modules.isNull())
        return;
    const int n = modules.width();
    const double side = std::min(box.width(), box.height());
    // Whole pixels per module keep the edges sharp for a camera.
    const double unit = std::max(1.0, std::floor(side / n));
    const double drawn = unit * n;
    const QPointF origin(box.center().x() - drawn / 2, box.center().y() - drawn / 2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dark);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (modules.pixelIndex(x, y) == 1)
                painter.drawRect(
                    QRectF(std::round(origin.x() + x * unit), std::round(origin.y() + y * unit), unit, unit));
    painter.restore();
}

} // namespace kiv
