/*
 * Runs the installed SpamAssassin programs as child processes to score a message, to train on it
 * and to keep the rules current. A scan takes the mutex, lets the daily rule update run if it is
 * due, writes the message to a temporary file, adds the phishing configuration as arguments, runs
 * spamassassin and reads the verdict from its standard output. Training takes the same mutex and
 * writes the same kind of file, but runs sa-learn and succeeds when that run does. The rule update
 * takes no lock itself, because the scan calls it with the mutex already held.
 */
#include "mail/security/SpamAssassinDriver.h"

#include "core/AppFolders.h"
#include "mail/security/EngineRuns.h"
#include "mail/security/PhishingFeeds.h"
#include "platform/Environment.h"
#include "platform/PrivateFiles.h"
#include "platform/ProcessRunner.h"
#include "platform/SettingsFile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QSaveFile>
#include <QtCore/QUuid>

#include <mutex>

namespace {

// Two minutes, the figure that the timeout message in RunTool names in words, so the two have to
// change together.
constexpr int kToolTimeLimitMs = 120000;
constexpr qint64 kMaxToolOutputBytes = 4194304;

// Runs the tool; standardOutput alone is what the scan reads its verdict
// from, so that nothing the tool says on standard error can pass for a header.
bool RunTool(const CString& toolPath, const QStringList& arguments, int timeLimitMs, QByteArray& standardOutput,
             CString& output, CString& error)
{
    output.Empty();
    error.Empty();
    standardOutput.clear();
    const ProcessRunRequest request{.program = toolPath.q(),
                                    .arguments = arguments,
                                    .timeLimitMs = timeLimitMs,
                                    .mergeStandardError = false,
                                    .maxOutputBytes = kMaxToolOutputBytes,
                                    .captureFolder = GetSpamAssassinTempFolder().q()};
    ProcessRunResult result;
    const bool ran =
        RunEngineTool(request, L"SpamAssassin", CString(L"SpamAssassin took longer than two minutes."), result, error);
    // Both texts are handed over before the checks below, so the caller has what the tool printed
    // even when the run fails.
    standardOutput = result.standardOutput;
    output = CString::FromUtf8(result.standardOutput + result.standardError);
    if (!ran)
        return false;
    if (result.exitCode != 0) {
        // The trimmed copy only decides whether the tool said anything; the error then carries the
        // whole text, standard output first and standard error after it.
        CString trimmed = output;
        trimmed.Trim();
        error = trimmed.IsEmpty() ? CString(L"SpamAssassin returned an error.") : output;
        return false;
    }
    return true;
}

// The message as SpamAssassin sees it (FormatEngineMessageText).
bool WriteMessageFile(const ImapMailMessage& message, const ImapMailBody& body, QString& path, CString& error)
{
    return WriteEngineMessageFile(GetSpamAssassinTempFolder().q(), QStringLiteral("tavmora"), message, body, path,
                                  error);
}

QString RuleUpdateFolder()
{
    return OpenSettings()
        ->value(QStringLiteral("Security/SpamAssassinUpdateFolder"), QStringLiteral("/var/lib/spamassassin"))
        .toString();
}

bool CanRunRuleUpdate(const QStringList& extraArguments)
{
    // Either spelling of the local-only switch in the user's arguments also keeps the updater off
    // the network. The match is on the whole argument.
    if (extraArguments.contains(QStringLiteral("-L")) || extraArguments.contains(QStringLiteral("--local")))
        return false;
    // The folder has to exist and be writable because the update creates its staging folder inside
    // it and renames folders there.
    const QFileInfo info(RuleUpdateFolder());
    return info.isDir() && info.isWritable();
}

void RunDailyRuleUpdate(const QStringList& extraArguments, const SecurityEngineLocations& engines)
{
    const QString marker = AppendPathComponent(GetSpamAssassinFolder(), CString(L"sa-update.checked")).q();
    if (!IsDailyFileDue(marker))
        return;
    if (CanRunRuleUpdate(extraArguments)) {
        CString report;
        UpdateSpamAssassinRules(report, engines); // a failed update never fails the scan
    }
    // The marker is written after a failed or skipped update too; otherwise every scan would try
    // again and wait for the updater each time.
    QSaveFile file(marker);
    if (file.open(QIODevice::WriteOnly)) {
        file.write("SpamAssassin rule update checked.\r\n");
        file.commit();
    }
}

// The configuration file as "--cf" lines: Debian's SpamAssassin no longer
// reads the .pre files of a folder given with --siteconfigpath and then fails
// every scan, while lines given with --cf are read after its own configuration.
QStringList ConfigurationArguments(const CString& configFolder)
{
    QStringList arguments;
    QFile file(AppendPathComponent(configFolder, CString(kPhishingConfigFileName)).q());
    if (!file.open(QIODevice::ReadOnly))
        return arguments;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (QString line : lines) {
        // Each non-blank line becomes one argument, so its spaces need no quoting: "score RULE 3"
        // is passed as "--cf=score RULE 3". Trimming also drops the carriage return of a CRLF
        // file.
        line = line.trimmed();
        if (!line.isEmpty())
            arguments << QStringLiteral("--cf=") + line;
    }
    return arguments;
}

// The C floating-point literal that follows key= in the text, as far as it
// goes; false when there is none.
bool ReadNumberAfter(const QString& text, const QString& key, double& value)
{
    // The key has to start the text or follow a blank, comma or semicolon, so looking for "score"
    // finds 7.2 in "yes, score=7.2" but nothing in "myscore=7.2". The key is escaped because it
    // becomes part of the pattern.
    const QRegularExpression pattern(QStringLiteral("(?:^|[\\s,;])") + QRegularExpression::escape(key)
                                     + QStringLiteral("=([-+]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][-+]?\\d+)?)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    bool ok = false;
    const double number = match.captured(1).toDouble(&ok);
    // Without a usable number the caller's value stays untouched, so a default set beforehand
    // survives.
    if (ok)
        value = number;
    return ok;
}

} // namespace

CString GetSpamAssassinTempFolder()
{
    const CString folder = AppendPathComponent(AppendPathComponent(GetLocalAppDataBase(), CString(L"TavmoraOrganizer")),
                                               CString(L"SpamAssassinTemp"));
    EnsurePrivateFolder(folder.q());
    return folder;
}

CString FindSpamAssassinTool(const CString& name, const SecurityEngineLocations& engines)
{
    return FindEngineProgramIn(engines, name.q());
}

bool IsSpamAssassinAvailable(const SecurityEngineLocations& engines)
{
    // Scanning needs the first program and training the second, so an installation with only one
    // of them counts as unavailable.
    return !FindSpamAssassinTool(CString(L"spamassassin"), engines).IsEmpty()
           && !FindSpamAssassinTool(CString(L"sa-learn"), engines).IsEmpty();
}

QStringList GetSpamAssassinExtraArguments()
{
    const QVariant value = OpenSettings()->value(QStringLiteral("Security/SpamAssassinExtraArguments"));
    // An INI value with a comma reads back as a list.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    // Splitting honours double quotes: -L --cf="required_score 6" gives two arguments, the second
    // with its blank kept.
    return QProcess::splitCommand(value.toString());
}

bool RunSpamAssassinTool(const CString& toolPath, const QStringList& arguments, CString& output, CString& error,
                         int timeLimitMs)
{
    QByteArray standardOutput;
    return RunTool(toolPath, arguments, timeLimitMs, standardOutput, output, error);
}

CString GetSpamAssassinVersion(const SecurityEngineLocations& engines)
{
    const CString tool = FindSpamAssassinTool(CString(L"spamassassin"), engines);
    if (tool.IsEmpty())
        return CString(L"Not installed");
    CString output;
    CString error;
    RunSpamAssassinTool(tool, {QStringLiteral("--version")}, output, error);
    output.Trim();
    if (!output.IsEmpty()) {
        // The text is already trimmed, so a line break can't stand at position 0, and a
        // single-line answer is taken whole.
        const int lineEnd = output.Find(L'\n');
        CString first = lineEnd > 0 ? output.Left(lineEnd) : output;
        return first.Trim();
    }
    error.Trim();
    return error.IsEmpty() ? CString(L"Installed, version unavailable") : error;
}

CString GetSpamAssassinRulesFolderName(const CString& versionText)
{
    static const QRegularExpression version(QStringLiteral("(\\d+)\\.(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch match = version.match(versionText.q());
    if (!match.hasMatch())
        return CString();
    // The minor and patch numbers are padded to three digits, so "3.4.6" gives "3.004006" and
    // "4.0.1" gives "4.000001". The rule update uses this as the name of the live rules folder,
    // and text without three dotted numbers gives an empty name.
    return CString(QStringLiteral("%1.%2%3")
                       .arg(match.captured(1).toInt())
                       .arg(match.captured(2).toInt(), 3, 10, QLatin1Char('0'))
                       .arg(match.captured(3).toInt(), 3, 10, QLatin1Char('0')));
}

bool UpdateSpamAssassinRules(CString& report, const SecurityEngineLocations& engines)
{
    report.Empty();
    const CString updater = FindSpamAssassinTool(CString(L"sa-update"), engines);
    const CString spamassassin = FindSpamAssassinTool(CString(L"spamassassin"), engines);
    if (updater.IsEmpty() || spamassassin.IsEmpty()) {
        report = CString(L"SpamAssassin rules cannot be updated here: sa-update or spamassassin is missing.");
        return false;
    }
    // sa-update leaves a half-made rules folder behind when it fails (offline
    // it leaves an empty one, after which no spamassassin run on the machine
    // finds any rule). It therefore writes into a staging folder beside the
    // rules, which replaces them only once spamassassin accepts it.
    const QString root = RuleUpdateFolder();
    // One random token marks both the staging folder and the set-aside old rules, so leftovers of
    // an interrupted update can't collide with a later one.
    const QString token = QUuid::createUuid().toString(QUuid::Id128);
    const QString staging = root + QStringLiteral("/.tavmora-sa-update-") + token;
    const auto discard = [&staging]() { QDir(staging).removeRecursively(); };
    CString output;
    CString error;
    // The key folder lies beside the staging folder, not in it, so discarding a failed update
    // leaves the keys in place.
    if (!RunSpamAssassinTool(updater,
                             {QStringLiteral("--updatedir"), staging, QStringLiteral("--gpghomedir"),
                              root + QStringLiteral("/sa-update-keys")},
                             output, error)) {
        discard();
        report = CString(L"The SpamAssassin rule update did not complete; the rules stay as they were.\n") + error;
        return false;
    }
    // The check reads its rules from the staging folder and stays offline; up to here the live
    // rules have not been touched.
    if (!RunSpamAssassinTool(spamassassin,
                             {QStringLiteral("-L"), QStringLiteral("-C"), staging, QStringLiteral("--lint")}, output,
                             error)) {
        discard();
        report = CString(L"SpamAssassin refused the updated rules; the rules stay as they were.\n") + error;
        return false;
    }
    // Texts such as "Not installed" contain no version number and give an empty name, which ends
    // the update before any live folder is moved.
    const CString rulesName = GetSpamAssassinRulesFolderName(GetSpamAssassinVersion(engines));
    if (rulesName.IsEmpty()) {
        discard();
        report =
            CString(L"The SpamAssassin version is unknown, so its rules folder is too; the rules stay as they were.");
        return false;
    }
    const QString rules = root + QLatin1Char('/') + rulesName.q();
    const QString old = rules + QStringLiteral(".old-") + token;
    // On a first update there is no live folder, so nothing is set aside, restored or deleted
    // below.
    const bool hadRules = QFileInfo::exists(rules);
    // The old rules have to move away first, since QDir::rename does not replace an existing
    // folder. They are kept until the new ones stand in their place.
    if (hadRules && !QDir().rename(rules, old)) {
        discard();
        report = CString(L"The updated SpamAssassin rules could not replace the old ones.");
        return false;
    }
    // Staging and rules share a parent folder, so this is a plain rename and not a copy. If it
    // fails, the old rules are moved back under their own name.
    if (!QDir().rename(staging, rules)) {
        if (hadRules)
            QDir().rename(old, rules);
        discard();
        report = CString(L"The updated SpamAssassin rules could not replace the old ones.");
        return false;
    }
    if (hadRules)
        QDir(old).removeRecursively();
    report = CString(L"SpamAssassin rules updated.");
    return true;
}

bool ParseSpamAssassinStatus(const CString& output, SpamAssassinResult& result, CString& error)
{
    error.Empty();
    // Only the header block counts, and only a line that starts with the
    // field name: the subject and the other headers are copied from the
    // message, so a sender could otherwise write a verdict of his own into
    // them.
    QStringList lines = output.q().split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    const QLatin1String field("x-spam-status:");
    qsizetype found = -1;
    // The search ends at the first blank line, where the message body begins, so a status line
    // quoted in the body is never reached. The first match wins.
    for (qsizetype i = 0; i < lines.size() && !lines.at(i).trimmed().isEmpty(); ++i) {
        if (lines.at(i).startsWith(field, Qt::CaseInsensitive)) {
            found = i;
            break;
        }
    }
    if (found < 0) {
        error = CString(L"SpamAssassin did not return an X-Spam-Status header.");
        return false;
    }

    result.statusLine = CString(lines.at(found).trimmed());
    // SpamAssassin folds the header; its continuation lines start with blanks.
    QString value = lines.at(found).mid(field.size());
    // Only lines directly below the field that start with a blank or tab belong to it; the next
    // header or an empty line ends the value. Each one is joined with a single space, so a number
    // on a folded line still has a separator before its key.
    for (qsizetype i = found + 1; i < lines.size(); ++i) {
        const QString& next = lines.at(i);
        if (next.isEmpty() || (next.at(0) != QLatin1Char(' ') && next.at(0) != QLatin1Char('\t')))
            break;
        value += QLatin1Char(' ') + next.trimmed();
    }
    // Lower case lets the checks below use one spelling. "Yes, score=7.2 required=5.0" gives
    // isSpam 1, score 7.2 and requiredScore 5.0; a number that is missing leaves its field as the
    // caller passed it.
    value = value.trimmed().toLower();
    result.isSpam = value.startsWith(QLatin1String("yes")) ? 1 : 0;
    ReadNumberAfter(value, QStringLiteral("score"), result.score);
    ReadNumberAfter(value, QStringLiteral("required"), result.requiredScore);
    return true;
}

bool ScanMessageWithSpamAssassin(const ImapMailMessage& message, const ImapMailBody& body, SpamAssassinResult& out,
                                 CString& error, const SecurityEngineLocations& engines, const CString& feedCaFile)
{
    // Held for the whole scan, so another scan or a training run waits, and no scan here reads the
    // rules while the daily update swaps them. The mutex is a std::mutex, so nothing called from
    // here may lock it again.
    std::lock_guard<std::mutex> lock(GetSpamAssassinMutex());
    out = SpamAssassinResult{};
    error.Empty();
    const CString tool = FindSpamAssassinTool(CString(L"spamassassin"), engines);
    if (tool.IsEmpty()) {
        error = CString(L"SpamAssassin is not installed.");
        return false;
    }
    out.engineAvailable = 1;

    const QStringList extraArguments = GetSpamAssassinExtraArguments();
    // Runs before the message is written, so this scan already uses the new rules. Its outcome is
    // not looked at.
    RunDailyRuleUpdate(extraArguments, engines);

    QString path;
    if (!WriteMessageFile(message, body, path, error))
        return false;

    QStringList arguments = extraArguments;
    // An empty folder name means there is no phishing configuration to add, and the scan goes on
    // with the user's arguments alone.
    const CString configFolder = UpdatePhishingFeedsWhileLocked(feedCaFile);
    if (!configFolder.IsEmpty())
        arguments << ConfigurationArguments(configFolder);
    arguments << QStringLiteral("-t") << path;

    QByteArray standardOutput;
    CString output;
    const bool ran = RunTool(tool, arguments, kToolTimeLimitMs, standardOutput, output, error);
    // The file holds the user's mail, so it is removed before the result is looked at, on failure
    // as well as on success.
    QFile::remove(path);
    if (!ran)
        return false;
    // Gets standard output alone, not the combined text that also holds the tool's messages.
    return ParseSpamAssassinStatus(CString::FromUtf8(standardOutput), out, error);
}

bool TrainSpamAssassin(const ImapMailMessage& message, const ImapMailBody& body, bool spam, CString& error,
                       const SecurityEngineLocations& engines)
{
    std::lock_guard<std::mutex> lock(GetSpamAssassinMutex());
    error.Empty();
    const CString tool = FindSpamAssassinTool(CString(L"sa-learn"), engines);
    if (tool.IsEmpty()) {
        error = CString(L"SpamAssassin learning is not installed.");
        return false;
    }
    QString path;
    if (!WriteMessageFile(message, body, path, error))
        return false;
    // The user's extra arguments go to sa-learn as well, while the phishing configuration is left
    // out because it only serves scoring. The last two arguments name the class to learn and the
    // message file.
    QStringList arguments = GetSpamAssassinExtraArguments();
    arguments << (spam ? QStringLiteral("--spam") : QStringLiteral("--ham")) << path;
    CString output;
    const bool ran = RunSpamAssassinTool(tool, arguments, output, error);
    QFile::remove(path);
    return ran;
}
