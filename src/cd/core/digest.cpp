#include "cd/core/digest.h"

#include <QCryptographicHash>

namespace quorvel {

QString digestText(QByteArrayView digest)
{
    return QString::fromLatin1(digest.toByteArray().toHex());
}

QString sha256DigestText(QByteArrayView bytes)
{
    return digestText(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
}

} // namespace quorvel
