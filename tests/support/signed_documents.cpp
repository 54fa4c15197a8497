/*
 * Signs a list of document forms by sending them, base64-encoded, as one JSON request on standard
 * input to a Python signer script, then puts each returned signature into the empty "sig" member
 * of its form. The script must answer with "pub", "other" and one "sigs" entry per form, in order.
 * A launch failure, a nonzero exit, a timeout or a count mismatch gives an empty result.
 */
#include "signed_documents.h"

#include "core/json.h"

#include <QProcess>

namespace kiv::test {

SignedDocuments signDocuments(const QStringList &forms)
{
    Json messages = Json::array();
    for (const QString &form : forms)
        messages.push_back(form.toUtf8().toBase64().toStdString());
    QProcess py;
    py.start(QStringLiteral("python3"), {QStringLiteral(KIV_FIXTURES_DIR "/remote/sign_p256.py")});
    if (!py.waitForStarted())
        return {};
    const Json request{{"messages", messages}};
    py.write(QByteArray::fromStdString(request.dump()));
    py.closeWriteChannel();
    if (!py.waitForFinished(60000) || py.exitCode() != 0)
        return {};
    const Json out = parseJson(py.readAllStandardOutput().toStdString());
    if (!out.is_object() || !out.contains("sigs") || out["sigs"].size() != size_t(forms.size()))
        return {};
    SignedDocuments docs;
    docs.publicKey = QString::fromStdString(out["pub"].get<std::string>());
    docs.otherKey = QString::fromStdString(out["other"].get<std::string>());
    for (int i = 0; i < forms.size(); ++i) {
        QString text = forms[i];
        const QString sig = QString::fromStdString(out["sigs"][size_t(i)].get<std::string>());
        // Only the exact text "sig": "" with one blank matches, so a form written another way
        // keeps its empty signature.
        text.replace(QStringLiteral("\"sig\": \"\""), QStringLiteral("\"sig\": \"") + sig + QLatin1Char('"'));
        docs.texts << text;
    }
    return docs;
}

} // namespace kiv::test
