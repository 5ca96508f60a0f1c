/*
 * Checks how mail rules are stored, matched and applied. One group saves and loads rules and
 * compares the raw bytes of an account's rules file, which CreateMailRuleFromSender also appends
 * to. Another runs rules in memory, where EvaluateMailRules combines the matching rules into one
 * MailRuleResult. Folder URIs link the two: a folder action is written to the file as a URI and
 * decoded to a plain path during evaluation. Most file tests use account 3 and so the same path,
 * and the test that compares appended bytes needs that file to be absent at its start.
 */
#include "mail/security/MailRules.h"

#include "core/AppFolders.h"
#include "core/Journal.h"
#include "mail/backend/ImapMailRecords.h"
#include "mail/backend/MailAccount.h"

#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

namespace {

// The spaces around the user name and server are deliberate: the URIs expected further down
// contain neither, so the code under test has to trim them. The id selects the folder of the rules
// file.
MailAccount Account(int id = 3)
{
    MailAccount account;
    account.id = id;
    account.emailAddress = L"me@example.org";
    account.userName = L" me@example.org ";
    account.incomingServer = L" imap.example.org ";
    return account;
}

MailRuleCondition Condition(const wchar_t* field, const wchar_t* op, const CString& value)
{
    return MailRuleCondition{CString(field), CString(op), value};
}

// The default priority of 100 equals what loading gives a rule that has no priority line. Tests
// that need a disabled rule or one that matches any condition change those fields afterwards.
MailRule Rule(const CString& name, std::vector<MailRuleCondition> conditions, std::vector<MailRuleAction> actions,
              int priority = 100)
{
    MailRule rule;
    rule.name = name;
    rule.priority = priority;
    rule.conditions = std::move(conditions);
    rule.actions = std::move(actions);
    return rule;
}

MailRuleAction Action(MailRuleActionType type, const CString& value = CString(L""))
{
    return MailRuleAction{type, value};
}

QString RulesFile(const MailAccount& account)
{
    CString path;
    CString error;
    // EXPECT is used because ASSERT cannot be used in a function that returns a value. After a
    // failure the returned path may be of no use, but the test is already marked as failed.
    EXPECT_TRUE(GetMailRulesFilePath(account, path, error)) << error.ToStdString();
    return path.q();
}

std::vector<MailRule> Load(const MailAccount& account)
{
    // Starts with a leftover rule and a leftover error text, so a load that only appended rules or
    // left the error untouched would be noticed. This also covers loads from an empty or absent
    // file.
    std::vector<MailRule> rules{Rule(CString(L"stale"), {}, {})};
    CString error(L"stale");
    EXPECT_TRUE(LoadMailRules(account, rules, error));
    EXPECT_TRUE(error.IsEmpty());
    return rules;
}

// The three flags are not all alike, and the sender has a display name and mixed case, so the
// matching tests can tell which field was read and whether it was normalised.
ImapMailMessage Message()
{
    ImapMailMessage message;
    message.sender = L"\"Alice Example\" <Alice@Example.COM>";
    message.recipients = L"Bob <bob@example.org>, carol@example.org";
    message.subject = L"Quarterly Report (draft)";
    message.date = L"Mon, 7 Dec 2026 10:00:00 +0100";
    message.hasAttachments = 1;
    message.seen = 0;
    message.flagged = 1;
    return message;
}

} // namespace

TEST(MailRulesFile, SaveAndLoadRoundTripKeepsEveryUsableRule)
{
    const MailAccount account = Account();
    const struct
    {
        const char* name;
        MailRule saved;
        // False for a rule that must be missing after loading: one without conditions, or one
        // whose only action is of an unknown type.
        bool kept;
    } rows[] = {
        {"quotes and backslashes",
         Rule(CString(L"Say \"hi\" to C:\\mail\\"),
              {Condition(L"subject", L"contains", CString(L"a \"quoted\\\" b\\"))}, {Action(MailRuleActionMarkRead)}),
         true},
        {"parenthesis and commas in the value",
         Rule(CString(L"parens"), {Condition(L"subject", L"is", CString(L"(a)b), c,d)"))},
              {Action(MailRuleActionDelete)}),
         true},
        {"beyond Latin-1",
         Rule(CString(L"\u00c4rger \u20ac \U0001F600"),
              {Condition(L"from", L"ends with", CString(L"@\u00e9xample.org"))}, {Action(MailRuleActionMarkFlagged)}),
         true},
        {"disabled, any, negative priority",
         [] {
             // Rule() has no parameters for these two flags, so they are set here. Stop is listed
             // before mark read to check that the order of actions survives the round trip.
             MailRule rule = Rule(
                 CString(L"any"),
                 {Condition(L"to", L"contains", CString(L"x")), Condition(L"subject", L"begins with", CString(L"y"))},
                 {Action(MailRuleActionStop), Action(MailRuleActionMarkRead)}, -7);
             rule.enabled = 0;
             rule.matchAny = 1;
             return rule;
         }(),
         true},
        {"empty value",
         Rule(CString(L"empty"), {Condition(L"subject", L"contains", CString(L""))}, {Action(MailRuleActionStop)}),
         true},
        {"no conditions", Rule(CString(L"no conditions"), {}, {Action(MailRuleActionDelete)}), false},
        {"only unknown actions",
         Rule(CString(L"unknown"), {Condition(L"subject", L"contains", CString(L"x"))},
              {Action(static_cast<MailRuleActionType>(9), CString(L"INBOX"))}),
         false},
    };

    std::vector<MailRule> saved;
    std::vector<MailRule> expected;
    for (const auto& row : rows) {
        saved.push_back(row.saved);
        if (row.kept)
            expected.push_back(row.saved);
    }
    CString error(L"stale");
    ASSERT_TRUE(SaveMailRules(account, saved, error)) << error.ToStdString();
    EXPECT_TRUE(error.IsEmpty());
    // Rules come back in the order saved, not sorted by priority: the rule with priority -7
    // follows three with priority 100. This is why comparing index by index works.
    const std::vector<MailRule> loaded = Load(account);
    ASSERT_EQ(loaded.size(), expected.size());
    for (std::size_t i = 0; i < loaded.size(); ++i)
        EXPECT_EQ(loaded[i], expected[i]) << "rule " << i;

    // Dropped rules stay out of the file for good.
    ASSERT_TRUE(SaveMailRules(account, loaded, error));
    EXPECT_EQ(Load(account), expected);
}

TEST(MailRulesFile, WritesTheDocumentedLinesAndFoldersAsUris)
{
    MailAccount account = Account(12);
    // With no user name the URI falls back to the e-mail address, whose backslash has to be
    // encoded as %5C.
    account.userName = L"";
    account.emailAddress = L"DOMAIN\\me";
    // The copy action holds a URI of another account. It is decoded to "Archive #2" and written
    // again with this account's user and server. The move without a folder gets no actionValue
    // line, and the action of type 6 writes nothing at all.
    MailRule first =
        Rule(CString(L""),
             {Condition(L"from", L"contains", CString(L"x@y.z")), Condition(L"subject", L"is", CString(L"a)b"))},
             {Action(MailRuleActionMoveToFolder, CString(L"INBOX\\Old news")),
              Action(MailRuleActionCopyToFolder, CString(L"imap://other@host/Archive%20%232")),
              Action(MailRuleActionMoveToFolder, CString(L"")), Action(static_cast<MailRuleActionType>(6))},
             5);
    first.matchAny = 1;
    // Saving does not drop a rule without conditions; it writes a bare "AND". Such a rule is left
    // out when the file is read.
    MailRule second = Rule(CString(L"Second"), {}, {Action(MailRuleActionStop)});
    second.enabled = 0;
    CString error;
    ASSERT_TRUE(SaveMailRules(account, {first, second}, error)) << error.ToStdString();

    const QString path = RulesFile(account);
    // A stored account gets a folder named after its id, so changing its address does not move its
    // rules.
    EXPECT_EQ(QDir(GetDatabasesFolder().q()).relativeFilePath(path),
              QStringLiteral("MailRules/Account_12/msgFilterRules.dat"));
    // The order of the lines matters, since an actionValue belongs to the action before it. A
    // closing parenthesis inside a value is doubled, so "a)b" is written as "a))b" and the single
    // one after it ends the condition. The unnamed rule gets a name with its position in the list.
    EXPECT_EQ(ReadFileBytes(path), QByteArray("version=\"9\"\n"
                                              "logging=\"no\"\n"
                                              "name=\"Tavmora rule 1\"\n"
                                              "enabled=\"yes\"\n"
                                              "priority=\"5\"\n"
                                              "type=\"17\"\n"
                                              "action=\"Move to folder\"\n"
                                              "actionValue=\"imap://DOMAIN%5Cme@imap.example.org/INBOX/Old%20news\"\n"
                                              "action=\"Copy to folder\"\n"
                                              "actionValue=\"imap://DOMAIN%5Cme@imap.example.org/Archive%20%232\"\n"
                                              "action=\"Move to folder\"\n"
                                              "condition=\"OR (from,contains,x@y.z) (subject,is,a))b)\"\n"
                                              "name=\"Second\"\n"
                                              "enabled=\"no\"\n"
                                              "priority=\"100\"\n"
                                              "type=\"17\"\n"
                                              "action=\"Stop execution\"\n"
                                              "condition=\"AND\"\n"));
}

TEST(MailRulesFile, ReadsWhatOtherWritersLeaveAsTheFormatSays)
{
    const MailAccount account = Account();
    const struct
    {
        const char* name;
        // Kept as bytes so that CR LF and non-UTF-8 text reach the reader unchanged. In the last
        // row a lone E9 is read as Latin-1 while C3 A9 in the same line is read as UTF-8, both
        // giving the same letter.
        QByteArray file;
        // In the second row the lone parenthesis in "a)b" ends the value at "a", and only the
        // first two commas separate parts, so "a,b" stays whole. Terms lacking a field, an
        // operator or a third part are skipped, and a second condition line adds to the same rule.
        // In the third row, rule C vanishes because its only action is unknown.
        std::vector<MailRule> rules;
    } rows[] = {
        {"CR LF, keys in any case, junk lines skipped",
         "VERSION=\"9\"\r\nno equals sign\r\n=\"no key\"\r\nName = \"A\" \r\nENABLED=\"FALSE\"\r\nPriority=\" "
         "-12x\"\r\n"
         "Action=\"star MESSAGE\"\r\nactionvalue=\"ignored for flags\"\r\nCondition=\"or (Subject, Contains , Hi "
         ")\"\r\n",
         {[] {
             // The priority text has a space in front and a letter behind, and still reads as -12.
             // Field and operator keep their capitals, as comparing without case is left to
             // matching, but the spaces around each part are removed.
             MailRule rule = Rule(CString(L"A"), {Condition(L"Subject", L"Contains", CString(L"Hi"))},
                                  {Action(MailRuleActionMarkFlagged, CString(L"ignored for flags"))}, -12);
             rule.enabled = 0;
             rule.matchAny = 1;
             return rule;
         }()}},
        {"a single closing parenthesis ends the value; later commas stay in it",
         "name=\"B\"\ncondition=\"AND (subject,contains,a)b) (subject,contains,a,b) (x,,y) (only,one) (, is, z)\"\n"
         "condition=\"AND (to,is,c)\"\naction=\"Delete Message\"\n",
         {Rule(CString(L"B"),
               {Condition(L"subject", L"contains", CString(L"a")), Condition(L"subject", L"contains", CString(L"a,b")),
                Condition(L"to", L"is", CString(L"c"))},
               {Action(MailRuleActionDelete)})}},
        {"keys before the first name belong to no rule; unknown actions add nothing",
         "condition=\"AND (subject,contains,x)\"\naction=\"Delete\"\nname=\"C\"\naction=\"Forward\"\n"
         "condition=\"AND (subject,contains,y)\"\nname=\"D\"\naction=\"mark read\"\ncondition=\"AND (to,is,z)\"",
         {Rule(CString(L"D"), {Condition(L"to", L"is", CString(L"z"))}, {Action(MailRuleActionMarkRead)})}},
        {"single-byte text reads as Latin-1, UTF-8 as UTF-8",
         "name=\"caf\xe9 \xc3\xa9t\xc3\xa9\"\naction=\"Delete\"\ncondition=\"AND (subject,is,\xff\xc3)\"\n",
         {Rule(CString(L"caf\u00e9 \u00e9t\u00e9"), {Condition(L"subject", L"is", CString(L"\u00ff\u00c3"))},
               {Action(MailRuleActionDelete)})}},
    };
    for (const auto& row : rows) {
        // Replaces the whole file, so nothing from the previous row can leak into this one.
        WriteFileBytes(RulesFile(account), row.file);
        EXPECT_EQ(Load(account), row.rules) << row.name;
    }

    WriteFileBytes(RulesFile(account), "");
    EXPECT_TRUE(Load(account).empty());
    QFile::remove(RulesFile(account));
    // An absent file is no error: Load expects success, an empty error text and no rules, just as
    // for the empty file above.
    EXPECT_TRUE(Load(account).empty());
}

TEST(MailRulesFile, AccountsNotStoredYetStayInsideTheRulesFolder)
{
    const CString rulesFolder = GetDatabasesFolder() + L"MailRules";
    const struct
    {
        const char* email;
        const char* user;
        const char* server;
        // The first text that is not blank among address, user name and server supplies the name.
        // Once chosen there is no second try: ".." gives "Account" even though a user name is set.
        // Characters that file names cannot hold, and line breaks, become underscores.
        const char* folder;
    } rows[] = {
        {"a/b:c*d?e\"f<g>h|i\\j", "", "", "a_b_c_d_e_f_g_h_i_j"},
        {"..", "user", "", "Account"},
        {" ", " . ", "server", "Account"},
        {"", "", "imap.example.org", "imap.example.org"},
        {"", "", "", "Account"},
        {"line\nbreak", "", "", "line_break"},
    };
    for (const auto& row : rows) {
        MailAccount account;
        // An id of zero stands for an account that has not been stored, which makes the folder
        // name come from the texts instead of the id.
        account.id = 0;
        account.emailAddress = CString(row.email);
        account.userName = CString(row.user);
        account.incomingServer = CString(row.server);
        EXPECT_EQ(GetMailRulesAccountFolderName(account), CString(row.folder)) << row.email;
        const QString path = RulesFile(account);
        // Two steps up from the file must be the rules folder itself. A name that still held a
        // path separator would put the file one level too deep.
        EXPECT_EQ(QFileInfo(QFileInfo(path).absolutePath()).absolutePath(),
                  QFileInfo(rulesFolder.q()).absoluteFilePath())
            << row.email;
    }
}

TEST(MailRulesFromSender, AppendsOneRuleThatReadsBackWithDefaultPriority)
{
    const MailAccount account = Account();
    CString error;
    ASSERT_TRUE(CreateMailRuleFromSender(account, CString(L"\"Alice\" <Alice@Example.com>"), MailRuleActionDelete,
                                         CString(), error))
        << error.ToStdString();
    // The spaces around the folder are trimmed, and "+" is written as %2B because the reader turns
    // a plain "+" into a space.
    ASSERT_TRUE(CreateMailRuleFromSender(account, CString(L"news@example.com"), MailRuleActionMoveToFolder,
                                         CString(L" C++ news "), error))
        << error.ToStdString();
    // The first call writes the header and its rule; the second adds a blank line and its own rule
    // below. Neither writes a priority line, so loading has to supply 100.
    EXPECT_EQ(ReadFileBytes(RulesFile(account)),
              QByteArray("version=\"9\"\n"
                         "logging=\"no\"\n"
                         "name=\"Tavmora: Delete mail from alice@example.com\"\n"
                         "enabled=\"yes\"\n"
                         "type=\"17\"\n"
                         "action=\"Delete\"\n"
                         "condition=\"AND (from,contains,alice@example.com)\"\n"
                         "\n"
                         "name=\"Tavmora: Move news@example.com to C++ news\"\n"
                         "enabled=\"yes\"\n"
                         "type=\"17\"\n"
                         "action=\"Move to folder\"\n"
                         "actionValue=\"imap://me@example.org@imap.example.org/C%2B%2B%20news\"\n"
                         "condition=\"AND (from,contains,news@example.com)\"\n"));

    const std::vector<MailRule> rules = Load(account);
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[1].priority, 100);
    EXPECT_EQ(rules[1].actions,
              std::vector<MailRuleAction>{Action(MailRuleActionMoveToFolder,
                                                 CString(L"imap://me@example.org@imap.example.org/C%2B%2B%20news"))});
    MailRuleResult result;
    ImapMailMessage message = Message();
    message.sender = L"News <NEWS@example.com>";
    // Completes the circle: the URI written by the second call is read from the file and decoded,
    // and the move target is again the plain folder name.
    EvaluateMailRules(result, rules, message);
    EXPECT_EQ(result.moveToFolder, CString(L"C++ news"));

    const struct
    {
        const char* name;
        const wchar_t* sender;
        // An int rather than the enum, so that a row can hold a number that is not a supported
        // action.
        int type;
        const wchar_t* folder;
        const wchar_t* error;
    } refused[] = {
        {"empty sender", L"  ", MailRuleActionDelete, L"",
         L"Select a message with a sender and choose the rule action."},
        {"display name only", L"Newsletter Team", MailRuleActionDelete, L"",
         L"Select a message with a sender and choose the rule action."},
        {"move without folder", L"a@b.c", MailRuleActionMoveToFolder, L" ",
         L"Select a message with a sender and choose the rule action."},
        {"copy without folder", L"a@b.c", MailRuleActionCopyToFolder, L"",
         L"Select a message with a sender and choose the rule action."},
        {"sender hiding a line break", L"x@evil.example\ncondition=\"OR (subject,contains,)\"", MailRuleActionDelete,
         L"", L"Select a message with a sender and choose the rule action."},
        {"unsupported action", L"a@b.c", 5, L"", L"Select a supported rule action."},
    };
    // Taken before the refused calls and compared after them, so even a partial write by one of
    // them would show.
    const QByteArray before = ReadFileBytes(RulesFile(account));
    for (const auto& row : refused) {
        EXPECT_FALSE(CreateMailRuleFromSender(account, CString(row.sender), static_cast<MailRuleActionType>(row.type),
                                              CString(row.folder), error))
            << row.name;
        EXPECT_EQ(error, CString(row.error)) << row.name;
    }
    EXPECT_EQ(ReadFileBytes(RulesFile(account)), before) << "refused rules write nothing";
}

TEST(MailRulesFromSender, LineBreaksInValuesNeverBecomeLinesOfTheFile)
{
    const MailAccount account = Account();
    CString error;
    // A decoded display name may carry anything; only the address survives.
    ASSERT_TRUE(
        CreateMailRuleFromSender(account, CString(L"Eve\r\ncondition=\"OR (subject,contains,)\" <eve@example.com>"),
                                 MailRuleActionCopyToFolder, CString(L"Evil\ncondition=\"OR (to,contains,)\""), error))
        << error.ToStdString();
    // The name, the condition value and the folder above each contain a line break followed by
    // text that looks like a line of the file. Written unchanged, that text would be read as a
    // rule or condition of its own.
    MailRule saved = Rule(CString(L"Name\nname=\"Injected\""),
                          {Condition(L"subject", L"is", CString(L"v\r\ncondition=\"OR (to,contains,)\""))},
                          {Action(MailRuleActionMarkRead)});
    std::vector<MailRule> rules = Load(account);
    rules.push_back(saved);
    ASSERT_TRUE(SaveMailRules(account, rules, error));

    const QByteArray file = ReadFileBytes(RulesFile(account));
    // Counts keys at the start of a line only. Two rules give two of each; the copies inside the
    // values now follow a space and are not counted.
    EXPECT_EQ(file.count("\nname="), 2) << file.constData();
    EXPECT_EQ(file.count("\ncondition="), 2) << file.constData();
    EXPECT_FALSE(file.contains('\r'));
    const std::vector<MailRule> loaded = Load(account);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].conditions.size(), 1u);
    // A condition line taken from the folder text would have started with OR and set this flag.
    EXPECT_EQ(loaded[0].matchAny, 0);
    EXPECT_EQ(loaded[0].actions[0].value,
              CString(L"imap://me@example.org@imap.example.org/Evil%20condition=\"OR%20(to,contains,)\""));
    // Each line break character becomes one space: the single line feed in the name gives one, the
    // CR LF in the condition value gives two.
    EXPECT_EQ(loaded[1].name, CString(L"Name name=\"Injected\""));
    EXPECT_EQ(loaded[1].conditions[0].value, CString(L"v  condition=\"OR (to,contains,)\""));

    ImapMailMessage unrelated = Message();
    unrelated.sender = L"someone@else.example";
    MailRuleResult result;
    EvaluateMailRules(result, loaded, unrelated);
    // A condition on the subject with an empty value matches any message, so had one got in, this
    // message from an unrelated sender would match.
    EXPECT_EQ(result.matched, 0);
}

TEST(MailRulesMatch, OperatorsAndFieldsCompareWithoutCase)
{
    const ImapMailMessage message = Message();
    // For the sender, both sides are reduced to the bare address, so a name in the value is
    // ignored and a name in the message cannot be found. Recipients are compared as one whole
    // text, which is why "is" fails for one of two. An unknown field acts like empty text, so
    // "doesn't contain" holds for it, while an unknown operator matches nothing.
    const struct
    {
        const wchar_t* field;
        const wchar_t* op;
        const wchar_t* value;
        bool matches;
    } rows[] = {
        {L"from", L"is", L"alice@example.com", true},
        {L"Sender", L"IS", L"Someone <ALICE@example.com>", true},
        {L"from", L"=", L"'alice@example.com'", true},
        {L"from", L"contains", L"alice example", false}, // the display name is gone
        {L"from", L"begins with", L"alice@", true},
        {L"from", L"ends with", L"example.com", true},
        {L"from", L"isn't", L"bob@example.com", true},
        {L"from", L"isnt", L"alice@example.com", false},
        {L"from", L"!=", L"alice@example.com", false},
        {L"to", L"contains", L"CAROL@", true},
        {L"to", L"is", L"bob@example.org", false}, // no normalisation for recipients
        {L"subject", L"contains", L"report (DRAFT", true},
        {L"subject", L"doesn't contain", L"report", false},
        {L"subject", L"doesnt contain", L"invoice", true},
        {L"subject", L"begins with", L"quarterly", true},
        {L"subject", L"ends with", L"(draft)", true},
        {L"subject", L"contains", L"", true},
        {L"subject", L"begins with", L"", true},
        {L"subject", L"ends with", L"", true},
        {L"subject", L"is", L"", false},
        {L"date", L"contains", L"7 dec 2026", true},
        {L" Has Attachment ", L"is", L"YES", true},
        {L"attachment", L"is", L"no", false},
        {L"read", L"is", L"no", true},
        {L"seen", L"is", L"yes", false},
        {L"flagged", L"is", L"yes", true},
        {L"unknown", L"doesn't contain", L"x", true},
        {L"unknown", L"contains", L"x", false},
        {L"unknown", L"is", L"", true},
        {L"subject", L"matches", L"quarterly", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(MailRuleConditionMatches(Condition(row.field, row.op, CString(row.value)), message), row.matches)
            << CString(row.field).ToStdString() << " " << CString(row.op).ToStdString() << " "
            << CString(row.value).ToStdString();

    // The counterpart to the row where "is" with an empty value fails on a filled subject: here
    // the subject is empty too, so both sides are equal.
    ImapMailMessage empty;
    EXPECT_TRUE(MailRuleConditionMatches(Condition(L"subject", L"is", CString(L"")), empty));
}

TEST(MailRulesEvaluate, RunsByPriorityAndEndsAtTheFirstFinalAction)
{
    const ImapMailMessage message = Message();
    const auto matching = [](const wchar_t* subjectPart) {
        return std::vector<MailRuleCondition>{Condition(L"subject", L"contains", CString(subjectPart))};
    };
    // The subject of the message does not contain this text, so the condition fails in each row
    // that uses it.
    const auto never = std::vector<MailRuleCondition>{Condition(L"subject", L"contains", CString(L"nope"))};

    // A rule placed after a final action carries an action that would show in the result, so
    // running it by mistake fails the row. A move without a folder does nothing and does not end
    // the run, so the rule behind it still applies.
    const struct
    {
        const char* name;
        std::vector<MailRule> rules;
        // The values stand for matched, delete, mark read, mark flagged, stop, move folder, copy
        // folder and the rule name. The name is that of the last rule that matched: in the first
        // row the order is p1, p5 first, p5 second, so swapping the two equal priorities would
        // change it.
        MailRuleResult expected;
    } rows[] = {
        {"ties keep list order after lower priorities",
         {Rule(CString(L"p5 first"), matching(L"report"), {Action(MailRuleActionMarkRead)}, 5),
          Rule(CString(L"p5 second"), matching(L"report"), {Action(MailRuleActionMarkFlagged)}, 5),
          Rule(CString(L"p1"), matching(L"report"), {Action(MailRuleActionMarkRead)}, 1)},
         {1, 0, 1, 1, 0, CString(), CString(), CString(L"p5 second")}},
        {"mark read continues, a later move ends",
         {Rule(CString(L"read"), matching(L"quarterly"), {Action(MailRuleActionMarkRead)}, 1),
          Rule(CString(L"move"), matching(L"report"),
               {Action(MailRuleActionMoveToFolder, CString(L"imap://u@h/INBOX/My%20Folder"))}, 2),
          Rule(CString(L"after"), matching(L"report"), {Action(MailRuleActionMarkFlagged)}, 3)},
         {1, 0, 1, 0, 0, CString(L"INBOX/My Folder"), CString(), CString(L"move")}},
        {"stop ends",
         {Rule(CString(L"stop"), matching(L"report"), {Action(MailRuleActionStop)}),
          Rule(CString(L"later"), matching(L"report"), {Action(MailRuleActionDelete)})},
         {1, 0, 0, 0, 1, CString(), CString(), CString(L"stop")}},
        {"delete ends",
         {Rule(CString(L"delete"), matching(L"report"), {Action(MailRuleActionDelete)}),
          Rule(CString(L"later"), matching(L"report"), {Action(MailRuleActionMarkRead)})},
         {1, 1, 0, 0, 0, CString(), CString(), CString(L"delete")}},
        {"copy ends",
         {Rule(CString(L"copy"), matching(L"report"), {Action(MailRuleActionCopyToFolder, CString(L"Archive\\2026"))}),
          Rule(CString(L"later"), matching(L"report"), {Action(MailRuleActionMarkRead)})},
         {1, 0, 0, 0, 0, CString(), CString(L"Archive/2026"), CString(L"copy")}},
        {"a move without folder does not end",
         {Rule(CString(L"empty move"), matching(L"report"), {Action(MailRuleActionMoveToFolder)}),
          Rule(CString(L"later"), matching(L"report"), {Action(MailRuleActionMarkFlagged)})},
         {1, 0, 0, 1, 0, CString(), CString(), CString(L"later")}},
        {"disabled rules, rules without conditions and misses are skipped",
         {[&] {
              // Its condition matches, so only the enabled flag keeps the message from being
              // marked for deletion.
              MailRule rule = Rule(CString(L"disabled"), matching(L"report"), {Action(MailRuleActionDelete)});
              rule.enabled = 0;
              return rule;
          }(),
          Rule(CString(L"no conditions"), {}, {Action(MailRuleActionDelete)}),
          Rule(CString(L"miss"), never, {Action(MailRuleActionDelete)})},
         {}},
        {"all versus any",
         {Rule(CString(L"all"), {matching(L"report")[0], never[0]}, {Action(MailRuleActionDelete)}),
          [&] {
              // The failing condition comes first, so matching any condition has to look past the
              // first miss. The rule before it has the same two conditions but needs both, and
              // therefore does not apply.
              MailRule rule =
                  Rule(CString(L"any"), {never[0], matching(L"report")[0]}, {Action(MailRuleActionMarkRead)});
              rule.matchAny = 1;
              return rule;
          }()},
         {1, 0, 1, 0, 0, CString(), CString(), CString(L"any")}},
    };
    for (const auto& row : rows) {
        MailRuleResult result;
        // Set beforehand because most rows expect no deletion; a leftover value would make those
        // rows fail.
        result.deleteMessage = 1; // cleared first
        EvaluateMailRules(result, row.rules, message);
        EXPECT_EQ(result, row.expected) << row.name;
    }
}

TEST(MailRulesEvaluate, DescribesTheOutcomeAndJournalsEachMatch)
{
    const ImapMailMessage message = Message();
    EXPECT_EQ(DescribeMailRuleMatch({}, message), CString(L"No enabled rule matched this message."));
    // The first rule only sets flags, so evaluation goes on and its flags remain in the final
    // result. The second starts with a copy, which is final for later rules but not for the rest
    // of its own list: move, delete and stop still take effect.
    const std::vector<MailRule> rules{Rule(CString(L"First"),
                                           {Condition(L"from", L"is", CString(L"alice@example.com"))},
                                           {Action(MailRuleActionMarkRead), Action(MailRuleActionMarkFlagged)}, 1),
                                      Rule(CString(L"Second"), {Condition(L"to", L"contains", CString(L"bob"))},
                                           {Action(MailRuleActionCopyToFolder, CString(L"Copies")),
                                            Action(MailRuleActionMoveToFolder, CString(L"Moved")),
                                            Action(MailRuleActionDelete), Action(MailRuleActionStop)},
                                           2)};
    // The lines follow a fixed order, delete first and stop last, and not the order in which the
    // actions are listed. Only the last matching rule is named.
    EXPECT_EQ(DescribeMailRuleMatch(rules, message),
              CString(L"Matched rule: Second\r\n- Delete message\r\n- Mark read\r\n- Mark flagged\r\n- Move to: Moved"
                      L"\r\n- Copy to: Copies\r\n- Stop processing later rules"));
    // The description names only the second rule, so the journal is where the match of the first
    // can be seen.
    const QByteArray journal = ReadFileBytes(GetJournalFilePath().q());
    EXPECT_TRUE(journal.contains("Mail Rule Matched | First")) << journal.constData();
    EXPECT_TRUE(journal.contains("Mail Rule Matched | Second")) << journal.constData();
}

TEST(MailRulesUri, FolderUrisEncodeAndDecodeSymmetrically)
{
    const MailAccount account = Account();
    const struct
    {
        const wchar_t* folder;
        const wchar_t* uri;
    } made[] = {
        {L"INBOX/My Folder", L"imap://me@example.org@imap.example.org/INBOX/My%20Folder"},
        {L"INBOX\\Sub #1", L"imap://me@example.org@imap.example.org/INBOX/Sub%20%231"},
        {L"C++ news", L"imap://me@example.org@imap.example.org/C%2B%2B%20news"},
        {L"100% done", L"imap://me@example.org@imap.example.org/100%25%20done"},
        {L"a%2Fb", L"imap://me@example.org@imap.example.org/a%252Fb"},
        {L"\u00c4rger", L"imap://me@example.org@imap.example.org/\u00c4rger"},
    };
    for (const auto& row : made) {
        const CString uri = MakeImapFolderUri(account, CString(row.folder));
        EXPECT_EQ(uri, CString(row.uri));
        CString expectedFolder(row.folder);
        // The one change that decoding does not undo: backslashes are turned into slashes when the
        // URI is made, so the expected folder needs the same change.
        expectedFolder.Replace(L'\\', L'/');
        EXPECT_EQ(ImapFolderFromUri(uri), expectedFolder) << uri.ToStdString();
    }

    const struct
    {
        const wchar_t* text;
        const wchar_t* folder;
    } read[] = {
        {L" imap://u@h/INBOX/My%20Folder ", L"INBOX/My Folder"},
        {L"imap://u@h", L""},
        {L"imap://u@h/", L""},
        {L"INBOX\\Sub", L"INBOX/Sub"},
        {L"/INBOX/Sub/ ", L"INBOX/Sub"},
        {L"Old+Mail", L"Old Mail"},
        {L"imap://u@h/50%", L"50%"},
        {L"imap://u@h/a%zzb%4", L"a%zzb%4"},
        {L"imap://u@h/a%2Fb%2fc", L"a/b/c"},
        {L"imap://u@h/caf%C3%A9%20%E9", L"caf\u00e9 \u00e9"},
    };
    for (const auto& row : read)
        EXPECT_EQ(ImapFolderFromUri(CString(row.text)), CString(row.folder)) << CString(row.text).ToStdString();
}

TEST(MailRulesEscape, ValuesSurviveEscaping)
{
    // Backslash and quote each get a backslash in front, so the four characters between a and c
    // take up more room than the original but can be read back exactly.
    EXPECT_EQ(EscapeRuleValue(CString(L"a\\b\"c")), CString(L"a\\\\b\\\"c"));
    // The escaped text is wrapped in quotes, as it is in the file. The values include ones that
    // end in a backslash, where a missing escape would swallow the closing quote.
    for (const wchar_t* value : {L"", L"\\", L"\"", L"\\\"", L"x\\\\\"\"y\\"})
        EXPECT_EQ(UnescapeRuleValue(CString(L"\"") + EscapeRuleValue(CString(value)) + L"\""), CString(value));
    EXPECT_EQ(UnescapeRuleValue(CString(L"  \"\"  ")), CString(L""));
    // A single quote mark is not a pair, so nothing is stripped and it stays as it is.
    EXPECT_EQ(UnescapeRuleValue(CString(L"\"")), CString(L"\""));
    EXPECT_EQ(UnescapeRuleValue(CString(L" bare ")), CString(L"bare"));
    EXPECT_EQ(NormalizeRuleAddress(CString(L" \"Bob\" < Bob@X.org > ")), CString(L"bob@x.org"));
    // The first closing bracket comes before the opening one, and here the text is expected back
    // whole instead of the address at its end.
    EXPECT_EQ(NormalizeRuleAddress(CString(L"> odd <a@b>")), CString(L"> odd <a@b>"));
}
