#pragma once

#include <QtCore/QString>

#include <cstdint>

// What the test servers on loopback share: a listening socket on 127.0.0.1
// at a port chosen at run time, and a TLS server context for their
// certificate (see TestCertificates).

// The listening socket, its port in port; -1 when none could be made.
int ListenOnLoopback(std::uint16_t& port, int backlog = 16);
// An SSL_CTX* for a server with the certificate chain and key (PEM files);
// null when they cannot be read. The caller frees it (SSL_CTX_free).
void* MakeTestServerTlsContext(const QString& certFile, const QString& keyFile);
