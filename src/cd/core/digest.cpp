/*
 * Wraps OpenSSL's EVP digest calls in a one-shot SHA-256 state and turns digests into hexadecimal
 * text. Bytes go in through add in any number of pieces, then finish closes the state, after which
 * both calls throw. The free functions run that whole sequence for a single buffer.
 */
#include "cd/core/digest.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace quorvel {

namespace {

[[noreturn]] void digestFailure()
{
    // Only a broken OpenSSL installation or exhausted memory gets here.
    throw std::runtime_error("SHA-256 is unavailable from the system's OpenSSL library.");
}

} // namespace

Sha256::Sha256()
    : context_(EVP_MD_CTX_new())
{
    if (context_ == nullptr)
        throw std::bad_alloc();
    // A destructor does not run for an object whose constructor throws, so the context must be
    // freed here.
    if (EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context_);
        digestFailure();
    }
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(context_);
}

void Sha256::add(const void* data, std::size_t size)
{
    if (finished_)
        throw std::logic_error("SHA-256 state used after finish");
    // An empty view may carry a null pointer, so zero-length input never reaches OpenSSL.
    if (size != 0 && EVP_DigestUpdate(context_, data, size) != 1)
        digestFailure();
}

Sha256::Digest Sha256::finish()
{
    if (finished_)
        throw std::logic_error("SHA-256 state finished twice");
    // Set before finalising, so a failed finalisation also leaves the state closed.
    finished_ = true;
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != digest.size())
        digestFailure();
    return digest;
}

QString Sha256::finishText()
{
    const Digest digest = finish();
    return digestText(QByteArrayView(reinterpret_cast<const char*>(digest.data()), qsizetype(digest.size())));
}

QString digestText(QByteArrayView digest)
{
    static constexpr char kHex[] = "0123456789abcdef";
    QString text(digest.size() * 2, Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : digest) {
        // Plain char may be signed; without the cast, byte 0xAF could be negative and its shift
        // would index outside kHex.
        const auto byte = static_cast<unsigned char>(c);
        *out++ = QLatin1Char(kHex[byte >> 4]);
        *out++ = QLatin1Char(kHex[byte & 0x0F]);
    }
    return text;
}

QString sha256DigestText(QByteArrayView bytes)
{
    Sha256 hash;
    hash.add(bytes);
    return hash.finishText();
}

QString sha256DigestText(const std::vector<std::uint8_t>& bytes)
{
    return sha256DigestText(QByteArrayView(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
}

} // namespace quorvel
