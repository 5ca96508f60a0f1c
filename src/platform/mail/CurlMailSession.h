#pragma once

#include "platform/mail/MailServerConnection.h"

#include <QtCore/QByteArray>

#include <memory>

typedef void CURL;

// What one transfer may bring: the body's bytes and the length of each of
// its lines (-1: no limit). Past one the transfer ends with the limit's
// sentence.
struct MailTransferLimits
{
    long long maxBytes = -1;
    long long maxLineBytes = -1;
    CString bytesSentence;
    CString lineSentence;
};

// One curl easy handle set up for a mail server: scheme by TLS mode,
// required TLS with verification, sign-in, time-outs and the transcript.
// Successive transfers on the same session reuse its connection, so a POP3
// client signs in once. Used by the SMTP and POP3 clients only.
class CCurlMailSession
{
public:
    // plainScheme/tlsScheme: "smtp"/"smtps" or "pop3"/"pop3s".
    CCurlMailSession(const MailServerConnection& server, const char* plainScheme, const char* tlsScheme,
                     MailTranscriptCallback transcript);
    ~CCurlMailSession();
    CCurlMailSession(const CCurlMailSession&) = delete;
    CCurlMailSession& operator=(const CCurlMailSession&) = delete;

    // False with a sentence when the server's name is unusable or curl
    // could not be set up; nothing else works then.
    bool IsReady(CString& error) const;
    CURL* Handle() const { return m_curl; }
    // "scheme://host:port" (IPv6 hosts in brackets).
    const QByteArray& BaseUrl() const { return m_baseUrl; }

    // Runs one transfer on the URL; whatever the server sends as the body
    // lands in body when it is not null. False with one sentence: curl's
    // reason and the server's last reply, the secret never included.
    bool Perform(const QByteArray& url, QByteArray* body, CString& error,
                 const MailTransferLimits& limits = MailTransferLimits());

    // Removes the secret, and its Base64 forms, from a text.
    CString Scrub(const CString& text) const;

private:
    struct Callbacks;
    void OnDebug(int type, const char* data, size_t size);
    void Record(const CString& line);

    MailServerConnection m_server;
    MailTranscriptCallback m_transcript;
    CURL* m_curl = nullptr;
    QByteArray m_baseUrl;
    CString m_setupError;
    QByteArray m_userName;
    QByteArray m_secret;
    QByteArray m_loginOptions;
    QByteArray m_caFile;
    char m_errorBuffer[256] = {};
    QByteArray* m_body = nullptr;
    MailTransferLimits m_limits;
    long long m_received = 0;   // body bytes of this transfer
    long long m_lineLength = 0; // bytes since the body's last line end
    CString m_limitError;       // the limit this transfer went past
    bool m_quitSent = false;    // replies after QUIT say nothing of the transfer
    QByteArray m_pendingIn;
    QByteArray m_pendingOut;
    CString m_lastReply;
    bool m_inChallenge = false; // the server asked for a sign-in step
};
