/*
 * Exercises the SpamAssassin driver functions against the installed engine and against shell
 * scripts that take its place, and checks verdicts, training, header parsing, rule updates and the
 * time limit. The fixtures build on one another: SpamTest finds the engines and points feeds and
 * settings at the test's own folder, the next level can swap the scan engine for a script, and the
 * last adds a private copy of the rules. Each level has to run the SetUp below it first, because
 * it uses the engine paths found there. Much of what the tests check comes through files: recorded
 * arguments, logged update calls, the age of a marker and whatever is left in the temporary
 * folder.
 */
#include "SpamTestSupport.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>

namespace {

// The test string is kept in two pieces, so it does not stand whole in this source. The join must
// add nothing between them, because the engine's GTUBE rule matches only the unbroken string on
// one line.
QByteArray Gtube()
{
    return QByteArray("XJS*C4JDBQADN1.NSBN3*2IDNEN*") + QByteArray("GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X");
}

// Sets the header fields a scan needs and leaves the others, such as the UID, at their defaults.
// The date is fixed, so two scans of the same subject differ only in what the test changes between
// them.
ImapMailMessage Message(const wchar_t* subject)
{
    ImapMailMessage message;
    message.sender = L"Sender <sender@example.net>";
    message.recipients = L"me@example.org";
    message.subject = subject;
    message.date = L"Mon, 7 Dec 2026 10:00:00 +0000";
    return message;
}

// Format 1 goes with HTML text, as in the link test; the default 0 goes with plain text.
ImapMailBody Body(const QString& text, int format = 0)
{
    ImapMailBody body;
    body.text = text;
    body.format = format;
    return body;
}

class SpamAssassinDriverTest : public SpamTest
{
protected:
    // The base runs first because it fills in the engine paths checked here. A missing engine
    // fails the test instead of skipping it, and after a fatal failure in SetUp gtest does not run
    // the test body.
    void SetUp() override
    {
        SpamTest::SetUp();
        ASSERT_TRUE(IsSpamAssassinAvailable(engines))
            << "spamassassin and sa-learn (Debian package spamassassin) are missing";
    }

    // A stand-in spamassassin that records its arguments and prints the
    // given standard output, then exits with the given code.
    void UseStandIn(const QString& output, int exitCode = 0)
    {
        // The output goes through a file and not into the script text, so quotes, dollar signs and
        // line breaks in it reach the driver without the shell touching them.
        WriteFileBytes(TestFolders::Root() + QStringLiteral("/stand-in-output"), output.toUtf8());
        // printf writes one argument to a line, so an argument with spaces stays one entry, and
        // each run replaces the record of the last. The warning goes to standard error on every
        // run, even with exit code 0, which lets tests tell the two streams apart.
        const QString script =
            WriteStandInScript(QStringLiteral("spamassassin"),
                               QStringLiteral("printf '%s\\n' \"$@\" > '%1'\ncat '%2'\necho 'a warning' >&2\nexit %3")
                                   .arg(StandInArguments(), TestFolders::Root() + QStringLiteral("/stand-in-output"))
                                   .arg(exitCode));
        // Only the scan engine is replaced; sa-learn stays the one SetUp found.
        engines.spamassassin = CString(script);
    }

    static QString StandInArguments() { return TestFolders::Root() + QStringLiteral("/stand-in-arguments"); }
};

} // namespace

// The subject imitates a status header. A parser that looked for the name anywhere in a line would
// report No, -100 and 500 here instead of the engine's own Yes and 5.0.
TEST_F(SpamAssassinDriverTest, GtubeIsSpamWhateverTheSubjectClaims)
{
    // The subject is copied into SpamAssassin's output above its own header.
    const ImapMailMessage message = Message(L"X-Spam-Status: No, score=-100.0 required=500.0");
    SpamAssassinResult result;
    CString error;
    ASSERT_TRUE(
        ScanMessageWithSpamAssassin(message, Body(QString::fromLatin1(Gtube())), result, error, engines, m_caFile))
        << error.ToStdString();
    EXPECT_EQ(result.engineAvailable, 1);
    EXPECT_EQ(result.isSpam, 1);
    // The GTUBE rule alone gives 1000 points; the bound leaves a little room for rules that
    // subtract from the same message.
    EXPECT_GE(result.score, 999.0);
    EXPECT_DOUBLE_EQ(result.requiredScore, 5.0);
    EXPECT_TRUE(result.statusLine.q().startsWith(QStringLiteral("X-Spam-Status: Yes, score=")))
        << result.statusLine.ToStdString();
    EXPECT_TRUE(error.IsEmpty());
    EXPECT_TRUE(FilesIn(GetSpamAssassinTempFolder().q()).isEmpty()) << "the message file is deleted";
    EXPECT_EQ(UpdateCalls(), 0) << "no rule update where the program may not write the rules";
    // The marker is written even though no update ran. Its age decides whether a later scan tries
    // again, as RuleUpdateRunsDailyAndOnlyWhereItMay checks.
    EXPECT_TRUE(QFile::exists(GetSpamAssassinFolder().q() + QStringLiteral("/sa-update.checked")));
}

// Scans the same message twice with only the feed changed in between, so the difference in score
// belongs to the phishing rule and not to anything else in the mail.
TEST_F(SpamAssassinDriverTest, ALinkListedInAFeedHitsThePhishingRule)
{
    const ImapMailMessage message = Message(L"Your account");
    const ImapMailBody body =
        Body(QStringLiteral("<html><body><p>Please confirm your account.</p>"
                            "<a href=\"https://login.phish.example.com/verify\">Confirm</a></body></html>"),
             1);

    SpamAssassinResult without;
    CString error;
    ASSERT_TRUE(ScanMessageWithSpamAssassin(message, body, without, error, engines, m_caFile)) << error.ToStdString();
    // The server answers 404 for a path that has not been served yet, so the first scan gets no
    // feed to build the rule from.
    EXPECT_FALSE(QFile::exists(ConfigFile())) << "no feed, no phishing rule";

    ServeFeed("/feed.txt", 200, "https://login.phish.example.com/verify\n");
    SpamAssassinResult with;
    ASSERT_TRUE(ScanMessageWithSpamAssassin(message, body, with, error, engines, m_caFile)) << error.ToStdString();
    EXPECT_TRUE(QFile::exists(ConfigFile()));
    // The tolerance takes in floating-point error but stays below one tenth, so a rule worth 7.9
    // or 8.1 points would fail.
    EXPECT_NEAR(with.score - without.score, 8.0, 0.05)
        << without.statusLine.ToStdString() << " / " << with.statusLine.ToStdString();
    EXPECT_EQ(with.isSpam, 1);
    // One request was answered with 404 in the first scan and one with 200 in the second.
    EXPECT_EQ(FeedRequests("/feed.txt"), 2) << "the failed download was tried again at the next scan";
}

// Trains one message of each kind and then asks sa-learn for its totals. The exact counts hold
// only if the learning database starts empty for this test.
TEST_F(SpamAssassinDriverTest, LearnsSpamAndWantedMail)
{
    CString error;
    ASSERT_TRUE(TrainSpamAssassin(Message(L"Cheap pills"), Body(QStringLiteral("Buy cheap pills now, best prices")),
                                  true, error, engines))
        << error.ToStdString();
    // The false flag teaches the message as wanted mail, which has to raise nham and leave nspam
    // alone.
    ASSERT_TRUE(TrainSpamAssassin(Message(L"Minutes of Monday"),
                                  Body(QStringLiteral("Attached are the minutes of the planning meeting.")), false,
                                  error, engines))
        << error.ToStdString();
    EXPECT_TRUE(FilesIn(GetSpamAssassinTempFolder().q()).isEmpty());

    CString output;
    // Reads the totals back with sa-learn itself, so the check rests on what was stored and not on
    // the driver's return values.
    ASSERT_TRUE(RunSpamAssassinTool(FindSpamAssassinTool(CString(L"sa-learn"), engines),
                                    {QStringLiteral("-L"), QStringLiteral("--dump"), QStringLiteral("magic")}, output,
                                    error))
        << error.ToStdString();
    // In the dump the total stands just before the "0 non-token data" columns. The word boundary
    // and the space after the 1 keep totals such as 11 or 21 from matching.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\b1\\s+0\\s+non-token data: nspam")).match(output.q()).hasMatch())
        << output.ToStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\b1\\s+0\\s+non-token data: nham")).match(output.q()).hasMatch())
        << output.ToStdString();

    // spamassassin is still in place here, so this shows that one missing tool is enough to make
    // the pair unavailable, and that training then fails with a message of its own.
    engines.saLearn = CString(TestFolders::Root() + QStringLiteral("/none"));
    EXPECT_FALSE(IsSpamAssassinAvailable(engines));
    EXPECT_FALSE(TrainSpamAssassin(Message(L"x"), Body(QStringLiteral("y")), true, error, engines));
    EXPECT_EQ(error, CString(L"SpamAssassin learning is not installed."));
}

// Needs no fixture, as the parser works on text alone. The rows cover LF and CRLF line ends, a
// lower-case header name, folded lines and a header name that turns up in the body or inside
// another header.
TEST(SpamAssassinStatus, VerdictComesFromTheHeaderBlock)
{
    const struct
    {
        const char* name;
        const char* output;
        // When this is false the result must equal a default one, so a failed parse leaves no
        // half-filled verdict behind.
        bool parsed;
        // The values are engineAvailable, isSpam, score, required score and status line. The first
        // is 0 in each row because the scan sets it, not the parser. In the folded row 12.5 and
        // 6.5 come from continuation lines, yet the status line keeps just the first line,
        // "X-Spam-Status: Yes,". In the exponent row 1e2 becomes 100, and the 3 after FAKE_SCORE
        // is not taken for the score.
        SpamAssassinResult expected;
    } rows[] = {
        {"yes with score and required",
         "X-Spam-Status: Yes, score=7.3 required=5.0 tests=A,B\n\nbody",
         true,
         {0, 1, 7.3, 5.0, CString(L"X-Spam-Status: Yes, score=7.3 required=5.0 tests=A,B")}},
        {"no with a negative score and no required",
         "Subject: x\r\nx-spam-status: No, score=-1.2\r\n\r\n",
         true,
         {0, 0, -1.2, 5.0, CString(L"x-spam-status: No, score=-1.2")}},
        {"folded header",
         "X-Spam-Status: Yes,\n\tscore=12.5\n\trequired=6.5 tests=GTUBE,\n\tNO_RELAYS autolearn=no\n\nb",
         true,
         {0, 1, 12.5, 6.5, CString(L"X-Spam-Status: Yes,")}},
        {"score in exponent form, keys not confused",
         "X-Spam-Status: Yes, score=1e2 required=5 tests=FAKE_SCORE=3\n\n",
         true,
         {0, 1, 100.0, 5.0, CString(L"X-Spam-Status: Yes, score=1e2 required=5 tests=FAKE_SCORE=3")}},
        {"missing header", "Received: by localhost\nSubject: hi\n\nX-Spam-Status: Yes, score=99.0\n", false, {}},
        {"only inside another header", "Subject: hi X-Spam-Status: Yes, score=99.0\n\n", false, {}},
        {"empty output", "", false, {}},
    };
    for (const auto& row : rows) {
        // A new result for each row, so values from the row before cannot make this one pass.
        SpamAssassinResult result;
        CString error;
        EXPECT_EQ(ParseSpamAssassinStatus(CString(row.output), result, error), row.parsed) << row.name;
        EXPECT_EQ(result, row.expected) << row.name;
        EXPECT_EQ(error, row.parsed ? CString() : CString(L"SpamAssassin did not return an X-Spam-Status header."))
            << row.name;
    }
}

// Checks the exact command line first, then which text becomes the error for each way a scan can
// fail.
TEST_F(SpamAssassinDriverTest, PassesItsArgumentsAndReportsTheEnginesWords)
{
    // The feed must be served before the scan: without a feed there is no phishing rule, and the
    // --cf arguments expected below depend on one.
    ServeFeed("/feed.txt", 200, "https://phish.example.com/\n");
    UseStandIn(QStringLiteral("Subject: x\nX-Spam-Status: No, score=0.4 required=5.0\n\nbody\n"));
    SpamAssassinResult result;
    CString error;
    ASSERT_TRUE(
        ScanMessageWithSpamAssassin(Message(L"Hello"), Body(QStringLiteral("plain")), result, error, engines, m_caFile))
        << error.ToStdString();
    EXPECT_EQ(result, (SpamAssassinResult{1, 0, 0.4, 5.0, CString(L"X-Spam-Status: No, score=0.4 required=5.0")}));

    // The record ends with a line break, so ten arguments split into eleven entries: nine fixed
    // ones, the message path and an empty last one.
    const QStringList arguments = QString::fromUtf8(ReadFileBytes(StandInArguments())).split(QLatin1Char('\n'));
    ASSERT_GE(arguments.size(), 11);
    // The order matters. "-L" comes from the extra-arguments setting, loadplugin has to come
    // before ifplugin, which tests whether the plugin is loaded, and the rule lines must lie
    // between ifplugin and endif so that an engine without the plugin skips them.
    EXPECT_EQ(arguments.mid(0, 9),
              (QStringList{QStringLiteral("-L"), QStringLiteral("--cf=loadplugin Mail::SpamAssassin::Plugin::Phishing"),
                           QStringLiteral("--cf=ifplugin Mail::SpamAssassin::Plugin::Phishing"),
                           QStringLiteral("--cf=phishing_openphish_feed ") + FeedFile(kOpenPhishFeedFileName),
                           QStringLiteral("--cf=body URI_PHISHING eval:check_phishing()"),
                           QStringLiteral("--cf=describe URI_PHISHING URL found in a phishing feed"),
                           QStringLiteral("--cf=score URI_PHISHING 8.0"), QStringLiteral("--cf=endif"),
                           QStringLiteral("-t")}));
    // The middle of the file name is not predicted, so only the folder with its prefix and the
    // ending are compared.
    EXPECT_TRUE(arguments.at(9).startsWith(GetSpamAssassinTempFolder().q() + QStringLiteral("/tavmora-")));
    EXPECT_TRUE(arguments.at(9).endsWith(QStringLiteral(".eml")));

    // A non-zero exit reports what the engine said; no header is an error
    // even after a clean exit.
    UseStandIn(QStringLiteral("config: broken line\n"), 255);
    EXPECT_FALSE(ScanMessageWithSpamAssassin(Message(L"Hello"), Body(QStringLiteral("plain")), result, error, engines,
                                             m_caFile));
    // Standard output comes first and standard error after it. With nothing on standard output, as
    // in the exit 3 case below, the warning stands alone.
    EXPECT_EQ(error, CString(L"config: broken line\na warning\n"));
    // The engine was found and ran, so it counts as available although the scan failed.
    EXPECT_EQ(result.engineAvailable, 1);
    // The status line stands after the blank line and so belongs to the body. The exit code is 0,
    // and the error is the parser's text, not the warning on standard error.
    UseStandIn(QStringLiteral("Subject: x\n\nX-Spam-Status: Yes\n"));
    EXPECT_FALSE(ScanMessageWithSpamAssassin(Message(L"Hello"), Body(QStringLiteral("plain")), result, error, engines,
                                             m_caFile));
    EXPECT_EQ(error, CString(L"SpamAssassin did not return an X-Spam-Status header."));
    UseStandIn(QString(), 3);
    EXPECT_FALSE(ScanMessageWithSpamAssassin(Message(L"Hello"), Body(QStringLiteral("plain")), result, error, engines,
                                             m_caFile));
    EXPECT_EQ(error, CString(L"a warning\n"));
    EXPECT_TRUE(FilesIn(GetSpamAssassinTempFolder().q()).isEmpty());

    engines.spamassassin = CString(TestFolders::Root() + QStringLiteral("/none"));
    EXPECT_FALSE(ScanMessageWithSpamAssassin(Message(L"Hello"), Body(QStringLiteral("plain")), result, error, engines,
                                             m_caFile));
    EXPECT_EQ(error, CString(L"SpamAssassin is not installed."));
    // The same result object held values from the scans before, so this also shows that the driver
    // resets it when the engine is missing.
    EXPECT_EQ(result, SpamAssassinResult{});
    EXPECT_EQ(GetSpamAssassinVersion(engines), CString(L"Not installed"));
}

// The update has no call of its own here: it happens as a side effect of a scan, and the marker's
// modification time decides whether it is due.
TEST_F(SpamAssassinDriverTest, RuleUpdateRunsDailyAndOnlyWhereItMay)
{
    // The scans need nothing but a valid header, so a script answers them and the real engine
    // plays no part in the timing.
    UseStandIn(QStringLiteral("X-Spam-Status: No, score=0.0 required=5.0\n\n"));
    const QString marker = GetSpamAssassinFolder().q() + QStringLiteral("/sa-update.checked");
    const auto scan = [this] {
        SpamAssassinResult result;
        CString error;
        EXPECT_TRUE(
            ScanMessageWithSpamAssassin(Message(L"x"), Body(QStringLiteral("y")), result, error, engines, m_caFile))
            << error.ToStdString();
    };

    // With -L the engine stays off the network: no update, but the day is
    // marked as checked.
    const QString updateFolder = TestFolders::Root() + QStringLiteral("/update-folder");
    // The folder must exist, so that "-L" is the one thing left to hold the update back.
    QDir().mkpath(updateFolder);
    SetSetting("Security/SpamAssassinUpdateFolder", updateFolder);
    scan();
    EXPECT_EQ(UpdateCalls(), 0);
    EXPECT_EQ(ReadFileBytes(marker), QByteArray("SpamAssassin rule update checked.\r\n"));

    // Removes "-L" so that updates may run. Nothing reaches the network even so, since the engine
    // is a script and sa-update only logs its calls.
    SetSetting("Security/SpamAssassinExtraArguments", QString());
    const struct
    {
        const char* name;
        long long markerAgeSeconds;
        // Calls added by this row's scan, not the running total. The limit includes its end: 23
        // hours gives 0 and 24 hours gives 1. A marker dated in the future counts as due;
        // otherwise a clock set back would hold updates off until it caught up.
        int calls;
    } rows[] = {
        {"23 hours", 23 * 3600, 0},
        {"24 hours", 24 * 3600, 1},
        {"just renewed", 0, 0},
        {"in the future", -3600, 1},
    };
    int expected = 0;
    for (const auto& row : rows) {
        // The age is set anew before each scan, because the scan before may have renewed the
        // marker.
        SetFileAgeSeconds(marker, row.markerAgeSeconds);
        scan();
        // The call log only grows, so the expected totals are 0, 1, 1 and 2.
        expected += row.calls;
        EXPECT_EQ(UpdateCalls(), expected) << row.name;
    }

    // Where the rules folder is not ours (Debian, not root), updates are
    // left to the distribution.
    SetSetting("Security/SpamAssassinUpdateFolder", TestFolders::Root() + QStringLiteral("/missing"));
    // Two days is well overdue, so the missing folder is what stops the update. The marker must
    // still be renewed, or each later scan would check again.
    SetFileAgeSeconds(marker, 48 * 3600);
    scan();
    EXPECT_EQ(UpdateCalls(), expected);
    EXPECT_LT(QFileInfo(marker).lastModified().secsTo(QDateTime::currentDateTime()), 60);
}

// A copy of the distribution's rules as the program's rules folder, and
// whether SpamAssassin, reading only that folder, still scores GTUBE as spam.
class SpamRuleUpdateTest : public SpamAssassinDriverTest
{
protected:
    void SetUp() override
    {
        SpamAssassinDriverTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function only. Without this check
        // the code below would go on with engines that may be missing.
        if (HasFatalFailure())
            return;
        m_root = TestFolders::Root() + QStringLiteral("/rules-root");
        // The folder name is derived from the engine's version. An empty name would make m_rules
        // the root itself, and the rules would be copied straight into it.
        const CString name = GetSpamAssassinRulesFolderName(GetSpamAssassinVersion(engines));
        ASSERT_FALSE(name.IsEmpty()) << GetSpamAssassinVersion(engines).ToStdString();
        m_rules = m_root + QLatin1Char('/') + name.q();
        ASSERT_TRUE(CopyRules(m_rules));
        SetSetting("Security/SpamAssassinUpdateFolder", m_root);
        SetSetting("Security/SpamAssassinExtraArguments", QString());
    }

    static QString DistributionRules() { return QStringLiteral("/usr/share/spamassassin"); }
    // Copies the rule and plugin files at the top level, without subfolders. QFile::copy does not
    // overwrite, so the target must not hold files of the same names; the first failure stops the
    // copying.
    static bool CopyRules(const QString& target)
    {
        QDir().mkpath(target);
        const QDir source(DistributionRules());
        for (const QString& file : source.entryList({QStringLiteral("*.cf"), QStringLiteral("*.pre")}, QDir::Files))
            if (!QFile::copy(source.filePath(file), target + QLatin1Char('/') + file))
                return false;
        return true;
    }

    // Points the engine at m_rules with -C, so the verdict depends on that folder. The tool's
    // return value is not used: a run that fails prints no spam flag and so counts as false.
    bool GtubeScoresAsSpam() const
    {
        const QString path = TestFolders::Root() + QStringLiteral("/gtube.eml");
        // The blank line ends the headers and the test string has a body line to itself.
        WriteFileBytes(path, "From: a@example.net\nTo: b@example.org\nSubject: test\n\n" + Gtube() + "\n");
        CString output;
        CString error;
        RunSpamAssassinTool(engines.spamassassin,
                            {QStringLiteral("-L"), QStringLiteral("-C"), m_rules, QStringLiteral("-t"), path}, output,
                            error);
        return output.q().contains(QStringLiteral("X-Spam-Flag: YES"));
    }
    // What the rules root holds besides the rules folder and the keys.
    QStringList Leftovers() const
    {
        QStringList entries = QDir(m_root).entryList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        entries.removeAll(QFileInfo(m_rules).fileName());
        entries.removeAll(QStringLiteral("sa-update-keys"));
        return entries;
    }

    // The folder given to the driver as its update folder; m_rules is the folder for the engine's
    // version inside it.
    QString m_root;
    QString m_rules;
};

// One run of the update script: whether it copies rules, how it exits and whether the driver
// should accept the outcome. The last value is both the expected return value and whether
// 99_new.cf reaches the rules folder.
struct RuleUpdateCase
{
    const char* name;
    bool delivers;
    int exitCode;
    bool installed;
};

// gtest finds this by argument type, so it must stay in the namespace of RuleUpdateCase; without
// it a failure would print the raw bytes of the struct.
void PrintTo(const RuleUpdateCase& c, std::ostream* os)
{
    *os << c.name;
}

// One process for each case: each runs SpamAssassin twice and its lint once,
// which on a loaded machine takes the better part of a minute.
class SpamRuleUpdateCase : public SpamRuleUpdateTest, public ::testing::WithParamInterface<RuleUpdateCase>
{
};

// An sa-update that does not finish (offline it leaves an empty channel
// folder and exits 4), or says it did but leaves nothing SpamAssassin can
// use, changes nothing; one that delivers usable rules replaces them.
TEST_P(SpamRuleUpdateCase, OnlyACompleteUpdateThatPassesLintReplacesTheRules)
{
    const RuleUpdateCase& row = GetParam();
    // Without this starting point the same check at the end could not show that the update left
    // working rules in place.
    ASSERT_TRUE(GtubeScoresAsSpam());
    // Without --updatedir it writes where sa-update would: the rules folder.
    engines.saUpdate = CString(WriteStandInScript(
        QStringLiteral("sa-update"),
        QStringLiteral("dir='%1'\nwhile [ $# -gt 0 ]; do\n  [ \"$1\" = --updatedir ] && dir=\"$2\"\n  shift\ndone\n"
                       "mkdir -p \"$dir/updates_spamassassin_org\"\n%2\nexit %3")
            .arg(m_rules,
                 row.delivers ? QStringLiteral("cp %1/*.cf \"$dir/\" && echo '# new' > \"$dir/99_new.cf\"")
                                    .arg(DistributionRules())
                              : QString(),
                 QString::number(row.exitCode))));
    // The script makes the channel folder in each case. In the two cases that must fail, its
    // absence from the rules folder afterwards shows that nothing of the rejected update was kept.
    CString report;
    EXPECT_EQ(UpdateSpamAssassinRules(report, engines), row.installed) << report.ToStdString();
    EXPECT_EQ(QFile::exists(m_rules + QStringLiteral("/99_new.cf")), row.installed);
    EXPECT_EQ(QFileInfo::exists(m_rules + QStringLiteral("/updates_spamassassin_org")), row.installed);
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(GtubeScoresAsSpam());
}

INSTANTIATE_TEST_SUITE_P(Updates, SpamRuleUpdateCase,
                         ::testing::Values(RuleUpdateCase{"Offline", false, 4, false},
                                           RuleUpdateCase{"ClaimsSuccessWithNothing", false, 0, false},
                                           RuleUpdateCase{"Complete", true, 0, true}),
                         [](const ::testing::TestParamInfo<RuleUpdateCase>& row) {
                             // Becomes the last part of the test's name, so each name must be
                             // unique and hold only letters, digits and underscores.
                             return std::string(row.param.name);
                         });

// The real sa-update, without a network (its own network namespace, so
// not even a name lookup leaves the machine), on the copy of the rules.
TEST_F(SpamRuleUpdateTest, TheRealUpdaterOfflineLeavesTheRulesWorking)
{
    // Searches the PATH again because engines.saUpdate holds the script from SpamTest that only
    // logs its calls.
    const QString updater = QStandardPaths::findExecutable(QStringLiteral("sa-update"));
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    ASSERT_FALSE(updater.isEmpty()) << "sa-update (Debian package spamassassin) is missing";
    ASSERT_FALSE(unshare.isEmpty());
    // Its keys are the test's own: nothing outside the test's folder is read or written.
    QDir().mkpath(m_root + QStringLiteral("/sa-update-keys"));
    // The wrapper adds an update folder and a key folder only where the driver passed none, and
    // leaves the driver's own arguments as they are. exec replaces the shell, so the exit code the
    // driver sees comes from the command itself.
    engines.saUpdate = CString(WriteStandInScript(
        QStringLiteral("sa-update-offline"),
        QStringLiteral("case \"$*\" in *--updatedir*) ;; *) set -- --updatedir '%3' \"$@\" ;; esac\n"
                       "case \"$*\" in *--gpghomedir*) ;; *) set -- --gpghomedir '%4' \"$@\" ;; esac\n"
                       "exec '%1' -n '%2' \"$@\"")
            .arg(unshare, updater, m_rules, m_root + QStringLiteral("/sa-update-keys"))));
    CString report;
    EXPECT_FALSE(UpdateSpamAssassinRules(report, engines));
    EXPECT_TRUE(report.q().startsWith(QStringLiteral("The SpamAssassin rule update did not complete")))
        << report.ToStdString();
    // The updater may leave an empty channel folder behind when it has no network; it must not end
    // up among the rules.
    EXPECT_FALSE(QFileInfo::exists(m_rules + QStringLiteral("/updates_spamassassin_org")));
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(GtubeScoresAsSpam());
    // A key import may have started an agent for the test's keys: end it.
    QProcess::execute(QStringLiteral("gpgconf"),
                      {QStringLiteral("--homedir"), m_root + QStringLiteral("/sa-update-keys"),
                       QStringLiteral("--kill"), QStringLiteral("gpg-agent")});
}

TEST_F(SpamAssassinDriverTest, AHangingEngineIsKilledWithItsChildrenAtTheLimit)
{
    const QString pids = TestFolders::Root() + QStringLiteral("/pids");
    // The script starts a child, writes the child's process ID and then its own, and waits.
    // Killing the script alone would leave the sleep running, which the loop at the end would
    // notice.
    const QString script = WriteStandInScript(
        QStringLiteral("hanging"), QStringLiteral("sleep 30 & echo $! > '%1'; echo $$ >> '%1'; wait").arg(pids));
    QElapsedTimer timer;
    timer.start();
    CString output;
    CString error;
    EXPECT_FALSE(RunSpamAssassinTool(CString(script), {}, output, error, 300));
    // Far above the limit of 300 milliseconds but well below the 30 seconds of the sleep, so a
    // pass means the script was stopped and did not end by itself.
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(error, CString(L"SpamAssassin took longer than two minutes."));
    const QList<QByteArray> started = ReadFileBytes(pids).split('\n');
    // Two lines with a line break at the end split into three entries; the loop skips the empty
    // one.
    ASSERT_GE(started.size(), 2);
    for (const QByteArray& pid : started) {
        if (pid.trimmed().isEmpty())
            continue;
        // Polls because a killed process can stay listed for a moment until it has been reaped.
        EXPECT_TRUE(WaitFor([&] { return ProcessIsGone(pid.trimmed().toLongLong()); }, 5000)) << pid.constData();
    }
}

TEST_F(SpamAssassinDriverTest, VersionIsTheFirstLineOfTheEnginesAnswer)
{
    EXPECT_TRUE(GetSpamAssassinVersion(engines).q().startsWith(QStringLiteral("SpamAssassin version ")))
        << GetSpamAssassinVersion(engines).ToStdString();
    EXPECT_FALSE(GetSpamAssassinVersion(engines).q().contains(QLatin1Char('\n')));
    // With nothing on standard output the version is taken from standard error, without its line
    // break.
    UseStandIn(QString());
    EXPECT_EQ(GetSpamAssassinVersion(engines), CString(L"a warning"));
}
