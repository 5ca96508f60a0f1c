// The IMAP client against a scripted server that says whatever the input
// holds: one session runs the commands the program uses, so greetings,
// capabilities, SELECT data, SEARCH, FETCH literals, continuations (APPEND,
// LOGIN and XOAUTH2) and COPYUID codes all meet hostile bytes.
#include "platform/imap/ImapClient.h"
#include "support/FakeImapTransport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    auto wire = std::make_shared<FakeImapWire>();
    wire->chunkSize = 1 + data[0] % 64 * 37;
    wire->toClient = QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    CImapClient imap(std::make_unique<FakeImapTransport>(wire));
    ImapClientOptions options;
    options.host = "mail.example.test";
    if (!imap.Connect(options))
        return 0;
    (void)imap.Login("anna", "pass word\"with\\specials");
    (void)imap.AuthenticateXoauth2("anna", "token");
    ImapSelectReply selected;
    (void)imap.Select(QStringLiteral("INBOX"), &selected);
    std::vector<ImapListEntry> folders;
    (void)imap.List(QString(), QStringLiteral("*"), folders);
    std::vector<std::uint32_t> uids;
    (void)imap.UidSearch("ALL", uids);
    std::vector<ImapFetchedMessage> fetched;
    (void)imap.UidFetch("1:*", "(UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])", &fetched);
    (void)imap.UidFetch("1:*", "(UID BODY.PEEK[])", nullptr,
                        [](ImapFetchedMessage&& message) { (void)message.HasFlag("\\Seen"); });
    ImapCopyUidReply copied;
    (void)imap.UidMove("1:3", QStringLiteral("Archiv/Entwürfe"), &copied);
    (void)imap.UidCopy("4", QStringLiteral("Spam"), &copied);
    ImapAppendUidReply appended;
    (void)imap.Append(QStringLiteral("Sent"), "(\\Seen)", "Subject: x\r\n\r\nbody\r\n", &appended);
    (void)imap.UidStore("1", "+FLAGS.SILENT", "(\\Deleted)");
    (void)imap.UidExpunge("1");
    (void)imap.Noop();
    (void)imap.Logout();
    return 0;
}
