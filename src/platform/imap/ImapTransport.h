#pragma once

#include "platform/CString.h"

#include <QtCore/QByteArray>

#include <cstdint>
#include <memory>

// The byte stream under the IMAP client: a blocking TCP connection with
// poll() time-outs, optionally wrapped in TLS (implicit or after STARTTLS).
// Tests put a scripted fake in its place.
class IImapTransport
{
public:
    virtual ~IImapTransport() = default;

    // Opens the TCP connection (and TLS for implicit TLS).
    virtual bool Open(const CString& host, std::uint16_t port, bool implicitTls, int connectTimeoutSeconds,
                      CString& error) = 0;
    // Upgrades the open connection to TLS (after the server agreed to STARTTLS).
    virtual bool StartTls(CString& error) = 0;
    virtual bool Write(const QByteArray& bytes, CString& error) = 0;
    // Reads whatever is available, waiting at most the time-out for the first byte.
    virtual bool Read(QByteArray& appendTo, int timeoutSeconds, CString& error) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual bool IsTls() const = 0;
    // From any thread: whatever the transport waits for (the connection,
    // the TLS handshake, the server's bytes or room to send) ends at once,
    // and every later call fails; its owner still closes it. A transport
    // that never waits need do nothing.
    virtual void Abandon() {}
};

// The real transport: a socket and OpenSSL (TLS 1.2 at least, peer and
// host-name verification always on). Certificates are checked against the
// system's trust store and the authorities of trustedCaFile; without one, of
// the CA file every protocol trusts (GetHttpCaFile).
std::unique_ptr<IImapTransport> CreateImapSocketTransport(const CString& trustedCaFile = CString());
