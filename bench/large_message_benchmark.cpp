// Large message benchmark: how much memory a message near the size cap
// costs on its way into the cache, and how long it takes.
//
//   large_message_benchmark [attachment MiB ...]   (default: 180 and 187)
//
// For each size a message with a short text and one Base64 attachment of
// that size is made (187 MiB of attachment make a message just under the
// 256 MB cap). Two runs each:
//   decode  - the message already in memory is parsed, its body chosen and
//             its attachment decoded and judged (a scanner that passes all);
//             the peak counts what decoding adds to the message it reads.
//   receive - the message is fetched with UID FETCH from an IMAP server of
//             the benchmark's own on loopback (which makes the bytes as it
//             sends them, holding none), decoded and stored in the message
//             cache as the receive job does; the peak counts everything the
//             client held from the fetch to the commit.
// Peaks are the process's own (VmHWM, restarted before each run), shown as
// MiB and as a multiple of the message's size.

#include "BenchProfile.h"
#include "mail/backend/ImapMessages.h"
#include "mail/backend/ImapSession.h"
#include "mail/backend/MailMime.h"
#include "mail/backend/MessageCache.h"
#include "mail/backend/MessageCacheBatch.h"
#include "mail/security/AttachmentSecurity.h"
#include "platform/mime/MimeMessage.h"
#include "support/ScriptedMailServer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// The message in pieces of about a MiB, made on demand: the header and
// text, the attachment's Base64 lines, the closing boundary.
class CLargeMessage
{
public:
    explicit CLargeMessage(long long attachmentBytes) : m_attachmentBytes(attachmentBytes) {}

    // Calls piece with each piece in order.
    void Produce(const std::function<void(const QByteArray&)>& piece) const
    {
        piece("From: Anna <anna@example.test>\r\nTo: bob@example.test\r\nSubject: The scans\r\n"
              "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
              "The scans are attached.\r\n--b\r\nContent-Type: application/pdf; name=\"scans.pdf\"\r\n"
              "Content-Disposition: attachment; filename=\"scans.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n");
        const long long linesPerPiece = 16384; // 57 bytes a line, about 1.2 MiB of text a piece
        QByteArray raw(57 * linesPerPiece, '\0');
        for (long long done = 0; done < m_attachmentBytes;) {
            const long long take = std::min<long long>(raw.size(), m_attachmentBytes - done);
            for (long long i = 0; i < take; ++i)
                raw[static_cast<qsizetype>(i)] = static_cast<char>(((done + i) * 7 + (done + i) / 251) & 0xFF);
            QByteArray text;
            text.reserve(take / 57 * 78 + 80);
            for (long long at = 0; at < take; at += 57)
                text += raw.mid(static_cast<qsizetype>(at), static_cast<qsizetype>(std::min<long long>(57, take - at)))
                            .toBase64()
                        + "\r\n";
            piece(text);
            done += take;
        }
        piece("--b--\r\n");
    }

    long long Size() const
    {
        long long size = 0;
        Produce([&size](const QByteArray& piece) { size += piece.size(); });
        return size;
    }

    QByteArray Whole() const
    {
        QByteArray out;
        out.reserve(static_cast<qsizetype>(Size()));
        Produce([&out](const QByteArray& piece) { out += piece; });
        return out;
    }

private:
    long long m_attachmentBytes;
};

bool PassAll(const ImapMailAttachment&, AttachmentScanResult& out, CString&, bool)
{
    out = AttachmentScanResult{};
    out.scanned = 1;
    return true;
}

double MiB(long long bytes)
{
    return static_cast<double>(bytes) / (1 << 20);
}

void Report(const char* run, long long messageBytes, long grownKiB, qint64 ms, const char* extra)
{
    const double grown = static_cast<double>(grownKiB) / 1024;
    std::printf("| %-8s | %8.1f | %8.1f | %5.2f x | %7.2f | %s\n", run, MiB(messageBytes), grown,
                grown / MiB(messageBytes), static_cast<double>(ms) / 1000, extra);
    std::fflush(stdout);
}

// A server that signs anyone in, selects any folder and answers UID FETCH 1
// with the message.
CScriptedMailServer::Script ImapServing(const CLargeMessage& message, long long size)
{
    return [&message, size](CScriptedMailConnection& connection) {
        if (!connection.Send("* OK [CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS] ready\r\n"))
            return;
        QByteArray line;
        while (connection.ReadLine(line, 60000)) {
            const QByteArray tag = line.left(line.indexOf(' '));
            const QByteArray command = line.mid(tag.size() + 1).toUpper();
            if (command.startsWith("LOGIN") || command.startsWith("CAPABILITY")) {
                connection.Send("* CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS\r\n" + tag + " OK done\r\n");
            } else if (command.startsWith("SELECT") || command.startsWith("EXAMINE")) {
                connection.Send("* 1 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n" + tag + " OK [READ-WRITE] done\r\n");
            } else if (command.startsWith("UID FETCH")) {
                bool sent = connection.Send("* 1 FETCH (UID 1 FLAGS () RFC822.SIZE " + QByteArray::number(size)
                                            + " BODY[] {" + QByteArray::number(size) + "}\r\n");
                message.Produce([&](const QByteArray& piece) { sent = sent && connection.Send(piece); });
                if (!sent || !connection.Send(")\r\n" + tag + " OK done\r\n"))
                    return;
            } else if (command.startsWith("LOGOUT")) {
                connection.Send("* BYE\r\n" + tag + " OK done\r\n");
                return;
            } else {
                connection.Send(tag + " OK done\r\n");
            }
        }
    };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    UseBenchProfile(temp);
    std::vector<long long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoll(argv[i]) << 20);
    if (sizes.empty())
        sizes = {180LL << 20, 187LL << 20};
    MailServices services;
    services.attachmentScanner = PassAll;

    std::printf("| run      | message  | peak +   | ratio   | seconds | \n");
    std::printf("|          | MiB      | MiB      |         |         |\n");
    int account = 0;
    for (const long long attachmentBytes : sizes) {
        const CLargeMessage message(attachmentBytes);
        const long long size = message.Size();
        {
            const QByteArray raw = message.Whole();
            ResetPeakResident();
            const long before = PeakResidentKiB();
            QElapsedTimer timer;
            timer.start();
            CMimeMessage email;
            email.LoadFromBytes(raw);
            ImapMailBody body;
            DecodeMimeTreeBody(*email.Root(), body);
            std::vector<ImapMailAttachment> attachments;
            ExtractKitAttachments(email, attachments, services);
            const qint64 ms = timer.elapsed();
            const std::string extra =
                "attachment " + std::to_string(attachments.empty() ? 0 : attachments[0].data.size() >> 20) + " MiB";
            Report("decode", size, PeakResidentKiB() - before, ms, extra.c_str());
        }
        {
            CScriptedMailServer server(ImapServing(message, size));
            if (!server.Start()) {
                std::fprintf(stderr, "the loopback server did not start\n");
                return 1;
            }
            ImapConnectionSettings settings;
            settings.host = "127.0.0.1";
            settings.port = server.Port();
            settings.userName = CString::Formatted("bench%d", ++account);
            settings.readTimeoutSeconds = 120;
            settings.commandTimeoutSeconds = 120;
            ResetPeakResident();
            const long before = PeakResidentKiB();
            QElapsedTimer timer;
            timer.start();
            CString log;
            CString error;
            bool stored = false;
            {
                CReceivedMessageStore store(account, CString(L"INBOX"));
                const bool ok = ImapReceiveMessages(
                    settings, "secret", "INBOX", {CString(L"1")},
                    [&](ImapReceivedMessage&& received) { return store.Add(std::move(received), error); }, log,
                    services);
                stored = ok && store.Finish(error);
            }
            const qint64 ms = timer.elapsed();
            CloseAllImapSessions();
            Report("receive", size, PeakResidentKiB() - before, ms, stored ? "stored" : "FAILED");
            if (!stored)
                std::fprintf(stderr, "%s\n%s\n", log.ToStdString().c_str(), error.ToStdString().c_str());
        }
    }
    return 0;
}
