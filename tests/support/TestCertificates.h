#pragma once

#include <QtCore/QString>

// A private certificate authority and a server certificate for "localhost",
// 127.0.0.1 and ::1 (and "example.test" with its "autoconfig." host, for
// clients that connect to a loopback server under a real name), made at run time and written as PEM files into a
// folder. Clients under test trust caFile(); servers (Dovecot, the SMTP sink, the HTTPS fakes) present
// certFile()/keyFile().
struct TestCertificates
{
    QString caFile;
    QString certFile;
    QString keyFile;

    // Makes the files in the folder; false when OpenSSL failed.
    static bool Create(const QString& folder, TestCertificates& out);
};
