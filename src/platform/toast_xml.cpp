/*
 * Builds the XML of a Windows toast: a toast element, with the payload as its launch attribute
 * when given, containing a ToastGeneric binding with the title and body as two text elements.
 */
#include "platform/desktop_notifications.h"

#include <QXmlStreamWriter>

namespace kiv::platform {

QString toastXml(const QString &title, const QString &body, const QString &payload)
{
    // Written by the XML writer, never pasted together: push texts come from outside.
    QString out;
    // The writer escapes attribute and text content itself.
    QXmlStreamWriter xml(&out);
    xml.writeStartElement(QStringLiteral("toast"));
    // Without a payload the launch attribute is omitted entirely.
    if (!payload.isEmpty())
        xml.writeAttribute(QStringLiteral("launch"), payload);
    xml.writeStartElement(QStringLiteral("visual"));
    xml.writeStartElement(QStringLiteral("binding"));
    xml.writeAttribute(QStringLiteral("template"), QStringLiteral("ToastGeneric"));
    xml.writeTextElement(QStringLiteral("text"), title);
    xml.writeTextElement(QStringLiteral("text"), body);
    // These three calls close binding, visual and toast, in that order.
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndElement();
    return out;
}

} // namespace kiv::platform
