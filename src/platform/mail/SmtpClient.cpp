#include "platform/mail/SmtpClient.h"

#include "platform/mail/CurlMailSession.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>

namespace {

struct CurlListDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Upload
{
    const QByteArray* data = nullptr;
    qsizetype offset = 0;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* user)
{
    auto* upload = static_cast<Upload*>(user);
    const qsizetype left = upload->data->size() - upload->offset;
    const qsizetype n = std::min<qsizetype>(left, static_cast<qsizetype>(size * count));
    std::memcpy(buffer, upload->data->constData() + upload->offset, static_cast<size_t>(n));
    upload->offset += n;
    return static_cast<size_t>(n);
}

} // namespace

bool IsSafeEnvelopeAddress(const CString& address)
{
    for (const QChar c : address.q()) {
        if (c.unicode() < 0x21 || c.unicode() == 0x7f || c == QLatin1Char('<') || c == QLatin1Char('>'))
            return false;
    }
    return true;
}

bool SmtpSendMessage(const MailServerConnection& server, const CString& envelopeSender,
                     const std::vector<CString>& recipients, const QByteArray& message, CString& error,
                     const MailTranscriptCallback& transcript)
{
    error.Empty();
    if (recipients.empty()) {
        error = L"The message has no recipient address.";
        return false;
    }
    if (!IsSafeEnvelopeAddress(envelopeSender)) {
        error = CString::Formatted(L"The sender address \"%s\" is not valid.", envelopeSender);
        return false;
    }
    std::unique_ptr<curl_slist, CurlListDeleter> rcpt;
    for (const CString& recipient : recipients) {
        if (recipient.IsEmpty() || !IsSafeEnvelopeAddress(recipient)) {
            error = CString::Formatted(L"The recipient address \"%s\" is not valid.", recipient);
            return false;
        }
        curl_slist* grown = curl_slist_append(rcpt.get(), recipient.ToUtf8().constData());
        if (!grown) {
            error = L"The mail connection could not be prepared.";
            return false;
        }
        (void)rcpt.release();
        rcpt.reset(grown);
    }

    CCurlMailSession session(server, "smtp", "smtps", transcript);
    if (!session.IsReady(error))
        return false;
    CURL* c = session.Handle();
    // curl writes the address between angle brackets itself.
    const QByteArray from = envelopeSender.ToUtf8();
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
    Upload upload{&message, 0};
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &ReadUpload);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    return session.Perform(session.BaseUrl() + '/', nullptr, error);
}

bool SmtpVerifyLogin(const MailServerConnection& server, CString& error, const MailTranscriptCallback& transcript)
{
    error.Empty();
    CCurlMailSession session(server, "smtp", "smtps", transcript);
    if (!session.IsReady(error))
        return false;
    curl_easy_setopt(session.Handle(), CURLOPT_CUSTOMREQUEST, "NOOP");
    QByteArray ignored;
    return session.Perform(session.BaseUrl() + '/', &ignored, error);
}
