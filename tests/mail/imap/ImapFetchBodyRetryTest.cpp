/*
 * Plays a scripted server conversation to ImapFetchMessageBody and checks its result and its log
 * when the first UID FETCH completes without a message. The test body supplies the greeting and
 * the replies to the first fetch and the NOOP, and the row adds what follows. The client takes
 * these replies in order, so the tags have to match the commands it sends, A0001 to A0003.
 */
#include "mail/backend/ImapMessages.h"
#include "platform/imap/ImapClient.h"
#include "support/FakeImapTransport.h"

#include <gtest/gtest.h>

namespace {

// A message that came after the folder was selected is fetched a second
// time after a NOOP; what that second fetch brings (or fails with) decides.
struct RetryCase
{
    const char* name;
    QByteArray afterNoop; // the server's answer to the second UID FETCH
    bool downloaded;
    const char* logSays;
};

class ImapFetchBodyRetry : public ::testing::TestWithParam<RetryCase>
{
};

TEST_P(ImapFetchBodyRetry, TheSecondFetchAloneDecides)
{
    const RetryCase& c = GetParam();
    auto wire = std::make_shared<FakeImapWire>();
    // The greeting carries no tag. A0001 completes with no FETCH data before it, which is what
    // makes the code send the NOOP and ask again. No login is sent here, so the first fetch gets
    // the first tag.
    wire->toClient = "* OK [CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS] ready\r\n"
                     "A0001 OK Fetch completed.\r\n"
                     "A0002 OK NOOP completed.\r\n"
                     + c.afterNoop;
    CImapClient imap(std::make_unique<FakeImapTransport>(wire));
    ImapClientOptions options;
    options.host = "mail.example.test";
    ASSERT_TRUE(imap.Connect(options)) << imap.LastError().ToStdString();

    ImapMailBody body;
    std::vector<ImapMailAttachment> attachments;
    CString log;
    EXPECT_EQ(ImapFetchMessageBody(imap, "42", body, attachments, log), c.downloaded) << log.ToStdString();
    EXPECT_TRUE(log.q().contains(QString::fromUtf8(c.logSays))) << log.ToStdString();
}

// The literal header below takes its byte count from this text, so the message can be edited
// without recounting.
const QByteArray kMessage = "Subject: Late\r\n\r\nArrived after the folder was opened\r\n";

// A literal such as {4} promises exactly four bytes. The last row stops after "ab", so neither the
// literal nor the A0003 reply is ever complete.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImapFetchBodyRetry,
    ::testing::Values(RetryCase{"SecondFetchBringsTheMessage",
                                "* 3 FETCH (UID 42 BODY[] {" + QByteArray::number(kMessage.size()) + "}\r\n" + kMessage
                                    + ")\r\nA0003 OK Fetch completed.\r\n",
                                true, "decoding message body"},
                      // Messages arrive, then the command fails: nothing of that list is read.
                      RetryCase{"SecondFetchFailsAfterData",
                                "* 1 FETCH (UID 7 BODY[] {4}\r\nabcd)\r\n* 2 FETCH (UID 8 BODY[] {4}\r\nefgh)\r\n"
                                "A0003 NO Fetch failed.\r\n",
                                false, "IMAP message download failed"},
                      RetryCase{"SecondFetchBringsOthersOnly",
                                "* 1 FETCH (UID 7 BODY[] {4}\r\nabcd)\r\nA0003 OK Fetch completed.\r\n", false,
                                "Message UID 42 no longer exists on the server."},
                      RetryCase{"ConnectionDropsDuringTheSecondFetch", "* 1 FETCH (UID 7 BODY[] {4}\r\nab", false,
                                "IMAP message download failed"}),
    [](const ::testing::TestParamInfo<RetryCase>& row) { return std::string(row.param.name); });

} // namespace
