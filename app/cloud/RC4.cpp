/*
 * Mixes the key into a 256-entry permutation, then draws keystream bytes from it to XOR over data.
 * Encrypting and decrypting are the same step, provided both sides stand at the same stream
 * position.
 */
#include "cloud/RC4.h"

#include <utility>

RC4::RC4(const QByteArray &key, QObject *parent) : QObject(parent)
{
    for (int n = 0; n < 256; ++n)
        s_[n] = static_cast<quint8>(n);
    if (key.isEmpty())
        return;
    quint8 j = 0;
    for (int n = 0; n < 256; ++n) {
        // A short key repeats, and the cast keeps the sum modulo 256.
        j = static_cast<quint8>(j + s_[n] + static_cast<quint8>(key.at(n % key.size())));
        std::swap(s_[n], s_[j]);
    }
}

quint8 RC4::nextByte()
{
    i_ = static_cast<quint8>(i_ + 1);
    j_ = static_cast<quint8>(j_ + s_[i_]);
    std::swap(s_[i_], s_[j_]);
    return s_[static_cast<quint8>(s_[i_] + s_[j_])];
}

void RC4::process(QByteArray &bytes)
{
    char *p = bytes.data();
    for (int n = 0; n < bytes.size(); ++n)
        p[n] = static_cast<char>(p[n] ^ nextByte());
}
