#pragma once

#include "platform/mail/CurlMailSession.h"
#include "platform/mail/MailServerConnection.h"

#include <QtCore/QByteArray>

#include <cstdint>
#include <memory>
#include <vector>

// One entry of UIDL: the message number of this session and the server's
// lasting identity of the message.
struct Pop3MessageUid
{
    int number = 0;
    CString uid;

    friend bool operator==(const Pop3MessageUid&, const Pop3MessageUid&) = default;
};

// One entry of LIST.
struct Pop3MessageSize
{
    int number = 0;
    std::uint64_t size = 0;

    friend bool operator==(const Pop3MessageSize&, const Pop3MessageSize&) = default;
};

// A POP3 session over libcurl. It connects and signs in with the first
// command and keeps that connection for the commands that follow; the
// destructor says QUIT. Nothing here deletes or marks a message. Every
// command returns false with one sentence (see LastError too).
class CPop3Client
{
public:
    explicit CPop3Client(const MailServerConnection& server, MailTranscriptCallback transcript = {});
    ~CPop3Client();
    CPop3Client(const CPop3Client&) = delete;
    CPop3Client& operator=(const CPop3Client&) = delete;

    // Connects and signs in (NOOP after the sign-in).
    bool VerifyLogin(CString& error);
    // UIDL, in the server's order (oldest first).
    bool ListUids(std::vector<Pop3MessageUid>& out, CString& error);
    // LIST, in the server's order.
    bool ListSizes(std::vector<Pop3MessageSize>& out, CString& error);
    // RETR: the whole message as the server stores it (dot-stuffing undone).
    bool Retrieve(int number, QByteArray& message, CString& error);
    // TOP: the header block and the first lines of the body.
    bool Top(int number, int bodyLines, QByteArray& message, CString& error);

private:
    bool Command(const QByteArray& path, const char* customRequest, bool multiLine, QByteArray& body, CString& error,
                 const MailTransferLimits& limits = {});

    std::unique_ptr<CCurlMailSession> m_session;
};

// Reads the lines of a UIDL listing ("number uid"); false when a line does not fit.
bool ParsePop3UidList(const QByteArray& listing, std::vector<Pop3MessageUid>& out);
