/*
 * Pins down the text the assistant hands to its model: the fixed contract and reply schema, the
 * conversation block, the data block and the prompt that joins them. The two constants are checked
 * by size, digest and agreement with the list of approved actions. The builders get small
 * hand-made histories and snapshots, the data block with a fixed current time, and their output is
 * compared with literal text. The last test passes a conversation block, a data block and a
 * question through BuildAssistantPrompt to check how they are filled in.
 */
#include "home/AssistantPrompt.h"

#include "home/AssistantActions.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <gtest/gtest.h>

#include <string>

namespace {

// The text is read up to its terminating zero. toHex writes lowercase digits, so an expected
// digest has to be lowercase as well.
QByteArray Sha256Hex(const char* text)
{
    return QCryptographicHash::hash(QByteArray(text), QCryptographicHash::Sha256).toHex();
}

const wchar_t* const kPromptGreeting =
    L"Ask about upcoming calendar events, open tasks, deadlines, priorities, or what needs attention.";

// Now is Wednesday, 10 December 2025, 14:30.
const QDateTime kPromptNow(QDate(2025, 12, 10), QTime(14, 30));

// Seconds are fixed at zero because the data block prints times only to the minute.
COleDateTime At(int year, int month, int day, int hour, int minute)
{
    return COleDateTime(year, month, day, hour, minute, 0);
}

} // namespace

// --- Contract and schema -----------------------------------------------------------------------

TEST(AssistantContract, IsTheTextAsWrittenWithItsThreeBlanks)
{
    // Length and SHA-256 of the UTF-8 text as the model must receive it.
    EXPECT_EQ(QByteArray(kAssistantContractText).size(), 3063);
    // The digest covers every byte, so a changed space or line end fails here even when the size
    // stays the same. A deliberate edit of the contract needs both numbers renewed.
    EXPECT_EQ(Sha256Hex(kAssistantContractText),
              QByteArray("0a44e8e9c489fe0b9418903b08935c4259b10e92092ddf63bc90e158e2025f77"));
    // The ending checked next holds three blanks itself, so a total of three means that none
    // stands earlier in the contract. Their order is conversation, data, question.
    EXPECT_EQ(QByteArray(kAssistantContractText).count("%s"), 3);
    EXPECT_TRUE(QByteArray(kAssistantContractText).endsWith("\n\n%s\n\n%s\n\nUSER QUESTION:\n%s"));

    // Its list of approved actions is the executor's, in the same order.
    QByteArray list;
    // Rebuilds the list as an English enumeration: nothing before the first name, ", and " before
    // the last, ", " before the others. Three names would give "A, B, and C". Reordering the array
    // without rewording the contract therefore fails.
    for (std::size_t i = 0; i < kApprovedAssistantActions.size(); ++i) {
        if (i > 0)
            list += i + 1 == kApprovedAssistantActions.size() ? ", and " : ", ";
        list += kApprovedAssistantActions[i];
    }
    EXPECT_TRUE(QByteArray(kAssistantContractText).contains("The only approved actions are " + list + "."));
}

TEST(AssistantReplySchema, IsTheTextAsWrittenAndListsNoneAndTheApprovedActions)
{
    EXPECT_EQ(QByteArray(kAssistantReplySchema).size(), 607);
    EXPECT_EQ(Sha256Hex(kAssistantReplySchema),
              QByteArray("160e14fed423947944038f0001d5e0411ec0b80f28ee84e5ad8a7f38ad48e96e"));

    QJsonParseError error;
    // Parsing proves that the constant is well-formed JSON, which size and digest alone don't
    // show. The lookups below return empty values for a missing key, so a moved "enum" shows up as
    // a size of 0.
    const QJsonDocument schema = QJsonDocument::fromJson(kAssistantReplySchema, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonArray names = schema.object()
                                 .value(QStringLiteral("properties"))
                                 .toObject()
                                 .value(QStringLiteral("action"))
                                 .toObject()
                                 .value(QStringLiteral("enum"))
                                 .toArray();
    // NONE plus 22 action names. The size is asserted first because the loop below indexes into
    // this array.
    ASSERT_EQ(names.size(), 23);
    EXPECT_EQ(names[0].toString(), QStringLiteral("NONE"));
    // NONE takes index 0, so approved action i is expected at i + 1.
    for (std::size_t i = 0; i < kApprovedAssistantActions.size(); ++i)
        EXPECT_EQ(names[static_cast<qsizetype>(i + 1)].toString(), QLatin1String(kApprovedAssistantActions[i]));
    // Arrays compare element by element, so the order of the required fields counts too.
    EXPECT_EQ(schema.object().value(QStringLiteral("required")).toArray(),
              QJsonArray({QStringLiteral("action"), QStringLiteral("argument"), QStringLiteral("response")}));
}

// --- Conversation ------------------------------------------------------------------------------

TEST(AssistantConversation, TheFirstPromptHoldsTheGreetingThenTheQuestion)
{
    // The flag is true for the user's messages and false for the assistant's. The tags in the
    // question must come through unescaped, since this text goes to the model and not to a page.
    const std::vector<AssistantMessage> history = {{false, CString(kPromptGreeting)},
                                                   {true, CString(L"what is due <b>today</b>?")}};
    EXPECT_EQ(BuildConversationHistory(history),
              CString(L"RECENT CONVERSATION\nOllama: ") + kPromptGreeting + L"\nUser: what is due <b>today</b>?\n");
}

TEST(AssistantConversation, KeepsOnlyTheLastEightMessages)
{
    std::vector<AssistantMessage> history;
    CString expected(L"RECENT CONVERSATION\n");
    // Nine messages, one more than the limit, with the even ones from the user. Message 1 is left
    // out of the expected text, which therefore starts with the user's message 2. The second line
    // in each text shows that inner line ends are kept.
    for (int i = 1; i <= 9; ++i) {
        const bool isUser = i % 2 == 0;
        const CString text = CString::Formatted(L"message %d\nsecond line", i);
        history.push_back({isUser, text});
        if (i > 1)
            expected += CString(isUser ? L"User: " : L"Ollama: ") + text + L"\n";
    }
    EXPECT_EQ(BuildConversationHistory(history), expected);
    // Cutting off message 9 leaves messages 1 to 8, which all fit, so message 1 returns. It starts
    // at index 20, right after the 19 letters and blanks of the heading and its line end.
    history.resize(8);
    EXPECT_EQ(BuildConversationHistory(history).Find(CString(L"Ollama: message 1\n")), 20);
}

// --- Data block --------------------------------------------------------------------------------

namespace {

AssistantDataSnapshot SampleSnapshot()
{
    AssistantDataSnapshot data;
    // Deliberately out of order and around both limits of the window. From 14:30 on 10 December
    // 2025 it reaches 365 days ahead, to 14:30 on 10 December 2026. An entry is kept while it is
    // still running, and one that starts at 14:00 on the last day still counts although it ends at
    // 15:00.
    data.appointments = {
        {At(2025, 12, 11, 9, 0), At(2025, 12, 11, 10, 0), CString(L"Dentist")},
        {At(2025, 12, 10, 8, 0), At(2025, 12, 10, 9, 0), CString(L"Finished this morning")},
        {At(2025, 12, 10, 14, 0), At(2025, 12, 10, 15, 0), CString(L"Running now")},
        {At(2027, 1, 5, 9, 0), At(2027, 1, 5, 10, 0), CString(L"Beyond a year")},
        {At(2026, 12, 10, 14, 0), At(2026, 12, 10, 15, 0), CString(L"At the end of the year ahead")},
    };
    // The second task has no dates and is complete. It must still be listed, with blanks left
    // where the dates would be.
    data.tasks = {{CString(L"Pay rent"), CString(L"2025-12-01"), CString(L"2025-12-15"), 50, 2, 1},
                  {CString(L"Old task"), CString(L""), CString(L""), 100, 1, 2}};
    // Has no line end of its own; the block adds one before the next heading.
    data.backupStatus = CString(L"Database folder:\n/data/databases/\n\nLast backup status: OK");
    // The second contact has no name, which leaves two blanks before the bracket in its line.
    data.contacts = std::vector<AssistantContact>{{CString(L"Ann Berg"), CString(L"ann@example.com")},
                                                  {CString(L""), CString(L"bob@example.com")}};
    return data;
}

} // namespace

TEST(AssistantDataBlock, QuotesUpcomingAppointmentsTasksBackupAndContacts)
{
    AssistantDataSnapshot data = SampleSnapshot();
    data.hasActiveDocument = true;
    data.mailFolderContext = CString(L"Active mail folder:\n- Account: Work\n- Folder: INBOX\n");
    EXPECT_EQ(BuildDataContext(data, kPromptNow),
              CString(L"CURRENT TAVMORA DATA\n\n"
                      L"Upcoming calendar events (next 365 days):\n"
                      L"- 2025-12-10 14:00 to 2025-12-10 15:00: Running now\n"
                      L"- 2025-12-11 09:00 to 2025-12-11 10:00: Dentist\n"
                      L"- 2026-12-10 14:00 to 2026-12-10 15:00: At the end of the year ahead\n"
                      L"\nTasks:\n"
                      L"- Pay rent; start 2025-12-01; due 2025-12-15; 50% complete; priority 2; status 1\n"
                      L"- Old task; start ; due ; 100% complete; priority 1; status 2\n"
                      L"\nData and backup:\n"
                      L"Database folder:\n/data/databases/\n\nLast backup status: OK\n"
                      L"\nMail contacts and recent recipients:\n"
                      L"- Ann Berg <ann@example.com>\n"
                      L"-  <bob@example.com>\n"
                      L"\n"
                      L"Active mail folder:\n- Account: Work\n- Folder: INBOX\n"));
}

TEST(AssistantDataBlock, SaysNoneFoundWhereThereIsNothing)
{
    AssistantDataSnapshot data;
    data.backupStatus = CString(L"status");
    // An empty list means that contacts were loaded and there were none. That differs from the
    // unset value tested below.
    data.contacts = std::vector<AssistantContact>{};
    EXPECT_EQ(BuildDataContext(data, kPromptNow), CString(L"CURRENT TAVMORA DATA\n\n"
                                                          L"Upcoming calendar events (next 365 days):\n- None found.\n"
                                                          L"\nTasks:\n- None found.\n"
                                                          L"\nData and backup:\nstatus\n"
                                                          L"\nMail contacts and recent recipients:\n- None found.\n"
                                                          L"\n"));
    // Without a value the block reports a failed load instead of "None found", so the model isn't
    // told that there are no contacts.
    data.contacts.reset();
    EXPECT_TRUE(BuildDataContext(data, kPromptNow).q().endsWith("- Contacts could not be loaded.\n\n"));
}

TEST(AssistantDataBlock, ListsAtMostTwentyFiveContacts)
{
    AssistantDataSnapshot data;
    std::vector<AssistantContact> contacts;
    for (int i = 1; i <= 30; ++i)
        contacts.push_back({CString::Formatted(L"Person %d", i), CString::Formatted(L"p%d@example.com", i)});
    data.contacts = contacts;
    const QString block = BuildDataContext(data, kPromptNow).q();
    // The first 25 of 30 are kept in their given order. Person 25 is followed directly by the
    // blank line that closes the section, so no note about the omitted ones is added.
    EXPECT_EQ(block.count(QStringLiteral("@example.com>\n")), 25);
    EXPECT_TRUE(block.contains(QStringLiteral("- Person 25 <p25@example.com>\n\n")));
    EXPECT_FALSE(block.contains(QStringLiteral("Person 26")));
}

TEST(AssistantDataBlock, QuotesTheMailFolderOnlyWithADocumentAndAnOpenedMailView)
{
    AssistantDataSnapshot data;
    data.contacts = std::vector<AssistantContact>{};
    // Neither the document flag nor a folder text has been set here, and the whole section is left
    // out.
    const QString noDocument = BuildDataContext(data, kPromptNow).q();
    EXPECT_FALSE(noDocument.contains(QStringLiteral("Active mail folder")));

    // A document without a folder text gets a fixed line about the mail view.
    data.hasActiveDocument = true;
    EXPECT_TRUE(BuildDataContext(data, kPromptNow)
                    .q()
                    .endsWith(QStringLiteral("\n\nActive mail folder:\n- Mail view has not been opened.\n")));

    // Once a folder text is set, it is quoted as it stands and replaces that fixed line.
    data.mailFolderContext = CString(L"Active mail folder:\n- No active mail folder.\n");
    EXPECT_TRUE(BuildDataContext(data, kPromptNow)
                    .q()
                    .endsWith(QStringLiteral("\n\nActive mail folder:\n- No active mail folder.\n")));
}

TEST(AssistantPrompt, FillsTheContractWithTheBlocksAndTheQuestion)
{
    // The percent signs and the "%s" in the question must survive, so inserted text must not be
    // treated as a format again. The blanks and the line end around the question are trimmed.
    const CString prompt = BuildAssistantPrompt(CString(L"RECENT CONVERSATION\nUser: 100% done?\n"),
                                                CString(L"CURRENT TAVMORA DATA\n\n"), CString(L"  100% done? %s \n"));
    // The contract's ending with its three blanks is 27 characters long, all ASCII, so cutting 27
    // characters after decoding leaves just the fixed part.
    const QString head = QString::fromUtf8(kAssistantContractText).chopped(27);
    EXPECT_TRUE(prompt.q().startsWith(head));
    EXPECT_EQ(prompt.q().mid(head.size()),
              QStringLiteral("\n\nRECENT CONVERSATION\nUser: 100% done?\n\n\nCURRENT TAVMORA DATA\n\n\n\nUSER "
                             "QUESTION:\n100% done? %s"));
}
