#pragma once
// The fixed labels both hand-off sides mix into the key exchange. A build takes
// them from its service settings; the defaults have the lengths the protocol
// requires, so sender and receiver of one build always agree.
#include <QByteArray>

#include <initializer_list>

namespace kiv {

struct TvLabels
{
    QByteArray identityA = QByteArrayLiteral("kiv-tv");       // the receiver, 6 characters
    QByteArray identityB = QByteArrayLiteral("kiv-phone");    // the sender, 9 characters
    QByteArray passwordSalt = QByteArrayLiteral("kiv-tv-pw"); // 9 characters
    QByteArray dataSalt = QByteArrayLiteral("kiv-tv2-data");  // 12 characters
    QByteArray dataInfo = QByteArrayLiteral("kiv-tv2-box");   // 11 characters
    QByteArray aadPrefix = QByteArrayLiteral("kiv-tv2:");     // 8 characters

    // True when every label is ASCII and has its required length.
    bool valid() const
    {
        for (const QByteArray *l : {&identityA, &identityB, &passwordSalt, &dataSalt, &dataInfo, &aadPrefix})
            for (char c : *l)
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
                    return false;
        return identityA.size() == 6 && identityB.size() == 9 && passwordSalt.size() == 9 && dataSalt.size() == 12 &&
               dataInfo.size() == 11 && aadPrefix.size() == 8;
    }
};

} // namespace kiv
