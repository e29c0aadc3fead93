#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

namespace quorvel::test {

// A certificate authority made with the openssl command line the first time a test program
// asks for it, in a temporary folder that lives as long as the program. Clients in tests
// trust it through their CA list; nothing ever turns certificate checks off.
class TestCertificateAuthority {
public:
    static const TestCertificateAuthority& instance();

    // The CA certificate, for a client's trusted CA list.
    QList<QSslCertificate> caCertificates() const { return {caCertificate_}; }
    // A server identity for "localhost", 127.0.0.1 and 127.0.0.2 issued by this CA.
    QSslConfiguration serverConfiguration() const;
    // A self-signed identity for the same names, which no client of the tests trusts.
    QSslConfiguration untrustedServerConfiguration() const;

private:
    TestCertificateAuthority();

    QSslCertificate caCertificate_;
    QSslCertificate serverCertificate_;
    QSslKey serverKey_;
    QSslCertificate untrustedCertificate_;
    QSslKey untrustedKey_;
};

} // namespace quorvel::test
