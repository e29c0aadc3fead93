#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace quorvel {

// Decoders for web pages whose encoding is not declared reliably. Both refuse rather than
// guess: a caller that tries one and then the other must be able to tell a miss.

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no truncated
// sequence.
std::optional<QString> decodeUtf8Strict(QByteArrayView bytes);

// Windows-1252 (Qt without ICU has no codec for it). The five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) make the whole text undecodable.
std::optional<QString> decodeWindows1252(QByteArrayView bytes);

} // namespace quorvel
