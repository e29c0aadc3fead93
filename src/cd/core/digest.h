#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace quorvel {

// A digest as lowercase hexadecimal (64 digits for SHA-256).
QString digestText(QByteArrayView digest);

// Digest text of the SHA-256 of the bytes.
QString sha256DigestText(QByteArrayView bytes);

} // namespace quorvel
