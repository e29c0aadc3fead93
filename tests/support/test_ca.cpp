/*
 * Makes a throwaway certificate authority with the openssl tool and serves TLS server
 * configurations from it. The constructor generates a CA, a server certificate signed by it and a
 * self-signed one, then loads what is needed into members before its temporary folder disappears.
 * Two accessors turn the loaded pairs into server configurations. Any step that fails throws
 * std::runtime_error, so an existing instance is complete.
 */
#include "support/test_ca.h"

#include "support/tool_run.h"

#include <QDir>
#include <QFile>
#include <QSslKey>
#include <QTemporaryDir>

#include <stdexcept>

namespace quorvel::test {

namespace {

// -nodes leaves the key file unencrypted, so openssl asks for no passphrase and QSslKey can read
// the file without one.
const QStringList kNewEcKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
// Clients match the host against these names, so a test server has to be reached by one of them.
const char kServerNames[] = "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:127.0.0.2";

// Runs in `dir`, which is why the arguments can use bare file names.
void openssl(const QDir& dir, const QStringList& arguments)
{
    const ToolRun run = runTool(QStringLiteral("openssl"), arguments, QProcessEnvironment::systemEnvironment(), dir.path());
    if (run.exitCode != 0)
        throw std::runtime_error("openssl " + arguments.join(' ').toStdString() + " failed: " + run.errors.toStdString());
}

QByteArray readFile(const QDir& dir, const QString& name)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read generated " + name.toStdString());
    return file.readAll();
}

QSslCertificate certificate(const QDir& dir, const QString& name)
{
    // QSslCertificate reports unreadable data by being null rather than by an error, hence the
    // check.
    QSslCertificate result(readFile(dir, name), QSsl::Pem);
    if (result.isNull())
        throw std::runtime_error("generated certificate " + name.toStdString() + " is unreadable");
    return result;
}

QSslKey key(const QDir& dir, const QString& name)
{
    // QSslKey has to be told the algorithm, so this changes together with kNewEcKey.
    QSslKey result(readFile(dir, name), QSsl::Ec, QSsl::Pem);
    if (result.isNull())
        throw std::runtime_error("generated key " + name.toStdString() + " is unreadable");
    return result;
}

QSslConfiguration serverIdentity(const QSslCertificate& certificate, const QSslKey& key)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // the server asks no client certificate
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    return configuration;
}

} // namespace

// Created on the first call and then shared, so the openssl runs happen once. If the constructor
// throws, the next call tries again.
const TestCertificateAuthority& TestCertificateAuthority::instance()
{
    static const TestCertificateAuthority authority;
    return authority;
}

TestCertificateAuthority::TestCertificateAuthority()
{
    // Deleted when the constructor ends, and the CA's key with it, so no further certificates can
    // be signed later.
    QTemporaryDir folder;
    if (!folder.isValid())
        throw std::runtime_error("cannot create a folder for the test CA");
    const QDir dir(folder.path());

    // CA:TRUE and keyCertSign are what let a verifier accept this certificate as an issuer.
    openssl(dir, QStringList{"req", "-x509"} + kNewEcKey
                     + QStringList{"-keyout", "ca.key", "-out", "ca.crt", "-days", "7", "-subj",
                                   "/CN=Quorvel Test CA", "-addext",
                                   "basicConstraints=critical,CA:TRUE", "-addext",
                                   "keyUsage=critical,keyCertSign,cRLSign"});
    openssl(dir, QStringList{"req"} + kNewEcKey
                     + QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj",
                                   "/CN=localhost"});
    // The names and usages go into a file for the signing step, where `openssl x509 -req` takes
    // them from -extfile.
    QFile extensions(dir.filePath("server.ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the server certificate extensions");
    extensions.write(QByteArray(kServerNames)
                     + "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                       "extendedKeyUsage=serverAuth\n");
    // Closed first so that openssl finds the whole text.
    extensions.close();
    openssl(dir, {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                  "-CAcreateserial", "-out", "server.crt", "-days", "7", "-extfile", "server.ext"});
    // Same subject and names as the real server certificate, but signed by itself: a client
    // trusting the test CA rejects it for its issuer, not for a wrong host name.
    openssl(dir, QStringList{"req", "-x509"} + kNewEcKey
                     + QStringList{"-keyout", "untrusted.key", "-out", "untrusted.crt", "-days",
                                   "7", "-subj", "/CN=localhost", "-addext", kServerNames});

    caCertificate_ = certificate(dir, "ca.crt");
    serverCertificate_ = certificate(dir, "server.crt");
    serverKey_ = key(dir, "server.key");
    untrustedCertificate_ = certificate(dir, "untrusted.crt");
    untrustedKey_ = key(dir, "untrusted.key");
}

QSslConfiguration TestCertificateAuthority::serverConfiguration() const
{
    return serverIdentity(serverCertificate_, serverKey_);
}

QSslConfiguration TestCertificateAuthority::untrustedServerConfiguration() const
{
    return serverIdentity(untrustedCertificate_, untrustedKey_);
}

} // namespace quorvel::test
