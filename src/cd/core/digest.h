#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct evp_md_ctx_st;

namespace quorvel {

// A running SHA-256 over OpenSSL's EVP interface, which uses the processor's SHA instructions where
// it has them (several times the speed of a portable implementation on a disc's worth of PCM).
class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const void* data, std::size_t size);
    void add(QByteArrayView bytes) { add(bytes.data(), std::size_t(bytes.size())); }
    void add(std::span<const std::uint8_t> bytes) { add(bytes.data(), bytes.size()); }

    // The digest of everything added; the state cannot be used afterwards.
    Digest finish();
    // finish() as lowercase hexadecimal.
    QString finishText();

private:
    evp_md_ctx_st* context_;
    bool finished_ = false;
};

// A digest as lowercase hexadecimal (64 digits for SHA-256).
QString digestText(QByteArrayView digest);

// Digest text of the SHA-256 of the bytes.
QString sha256DigestText(QByteArrayView bytes);
QString sha256DigestText(const std::vector<std::uint8_t>& bytes);
inline std::string sha256DigestString(std::span<const std::uint8_t> bytes)
{
    return sha256DigestText(QByteArrayView(bytes.data(), qsizetype(bytes.size()))).toStdString();
}

} // namespace quorvel
