#pragma once
// Remote-configuration documents signed with a key made for one test run
// (by the independent signer in the fixtures).
#include <QString>
#include <QStringList>

namespace kiv::test {

struct SignedDocuments
{
    // 130 hexadecimal digits: the public key that verifies `texts`.
    QString publicKey;
    // A public key that verifies none of them.
    QString otherKey;
    // Each form with its "sig": "" member filled in.
    QStringList texts;
};

// Signs every form as it stands (each holds "sig": "" written with one blank).
// Empty on failure.
SignedDocuments signDocuments(const QStringList &forms);

} // namespace kiv::test
