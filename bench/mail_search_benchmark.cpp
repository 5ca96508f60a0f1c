// Mail search benchmark: the cache benchmark's corpus in the message cache
// of one account, searched through the mail view into its grid, beside
// `notmuch search` of the same words over the same corpus as a Maildir.
//
//   mail_search_benchmark [message count, default 100000] [--dir PATH]
//
// Plain words go to the full-text index; a key with a negated word is
// matched row by row over every header and cached body. Each figure is the
// time from the query to the filled, painted grid (or to notmuch's output
// read to the end). --dir keeps the cache and the notmuch database in PATH
// so later runs skip storing and indexing; otherwise everything lives in a
// temporary folder.

#include "BenchCorpus.h"

#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCacheBatch.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailView.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace bench;

QString ReadMarker(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void WriteMarker(const QString& path, const QString& text)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text.toUtf8());
}

// Runs `notmuch search` and reads its output to the end; the number of
// result lines, or -1 when notmuch failed.
int NotmuchSearch(const std::string& query)
{
    QProcess process;
    process.start(QStringLiteral("notmuch"), {QStringLiteral("search"), QString::fromStdString(query)});
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return -1;
    return static_cast<int>(process.readAllStandardOutput().count('\n'));
}

struct Figures
{
    std::vector<double> ms;
    long long hits = 0;
};

void Print(const char* what, const Figures& f)
{
    std::printf("  %-44s median %8.1f ms   p95 %8.1f ms   %7.0f hits per query\n", what, Percentile(f.ms, 0.5),
                Percentile(f.ms, 0.95), static_cast<double>(f.hits) / static_cast<double>(f.ms.size()));
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int count = 100000;
    QString kept;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--dir" && i + 1 < argc)
            kept = QString::fromLocal8Bit(argv[++i]);
        else
            count = std::max(100, std::atoi(argv[i]));
    }
    QTemporaryDir temp;
    if (kept.isEmpty() && !temp.isValid())
        return 1;
    const QString root = kept.isEmpty() ? temp.path() : QDir(kept).absolutePath();
    QDir().mkpath(root);
    qputenv("LOCALAPPDATA", (root + QStringLiteral("/localappdata")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
    qputenv("HOME", root.toUtf8());
    QApplication app(argc, argv);

    const QString countText = QString::number(count);
    const QString storedMarker = root + QStringLiteral("/search-cache-stored");
    const QString indexedMarker = root + QStringLiteral("/notmuch-indexed");
    const bool reuseCache = !kept.isEmpty() && ReadMarker(storedMarker) == countText;
    const bool reuseNotmuch = !kept.isEmpty() && ReadMarker(indexedMarker) == countText;

    std::printf("Generating %d messages...\n", count);
    std::fflush(stdout);
    Corpus corpus;
    const std::vector<Message> messages = GenerateMessages(corpus, count);

    // One POP3 account: the view shows its cache and contacts no server.
    CString error;
    std::vector<MailAccount> accounts;
    LoadMailAccounts(accounts, error);
    MailAccount account;
    if (!accounts.empty()) {
        account = accounts.front();
    } else {
        account.displayName = "Bench";
        account.emailAddress = "bench@example.org";
        account.incomingProtocol = 1;
        account.incomingServer = "127.0.0.1";
        account.userName = "bench";
        if (!SaveMailAccount(account, error)) {
            std::fprintf(stderr, "account: %s\n", error.ToStdString().c_str());
            return 1;
        }
    }
    const CString folder(L"INBOX");
    QElapsedTimer timer;
    if (!reuseCache) {
        std::printf("Storing them in the cache...\n");
        std::fflush(stdout);
        timer.start();
        std::vector<ImapReceivedMessage> batch;
        for (size_t i = 0; i < messages.size(); ++i) {
            const Message& m = messages[i];
            ImapReceivedMessage r;
            r.header.uid = CString(m.uid);
            r.header.sender = CString(m.from);
            r.header.recipients = CString(m.to);
            r.header.subject = CString(m.subject);
            r.header.date = CString(m.date);
            r.header.size = static_cast<std::uint32_t>(m.body.size() + 400);
            r.header.seen = i % 4 == 0 ? 0 : 1;
            r.body = ImapMailBody{CString(m.body), 0};
            batch.push_back(std::move(r));
            if (batch.size() == 2000 || i + 1 == messages.size()) {
                if (!StoreReceivedMessages(account.id, folder, batch, error)) {
                    std::fprintf(stderr, "store failed: %s\n", error.ToStdString().c_str());
                    return 1;
                }
                batch.clear();
            }
        }
        std::printf("  stored in %.1f s\n", timer.elapsed() / 1000.0);
        if (!kept.isEmpty())
            WriteMarker(storedMarker, countText);
    }

    std::printf("Indexing with notmuch...\n");
    std::fflush(stdout);
    timer.restart();
    if (IndexWithNotmuch(root, messages, reuseNotmuch).isEmpty())
        return 1;
    if (!reuseNotmuch) {
        std::printf("  notmuch new: %.1f s\n", timer.elapsed() / 1000.0);
        if (!kept.isEmpty())
            WriteMarker(indexedMarker, countText);
    }

    // Words of middle frequency, alone and in pairs; the key queries take a
    // subject word and leave out messages holding a common word.
    std::vector<std::string> words;
    for (size_t rank = 40; words.size() < 20; rank += 97)
        words.push_back(corpus.vocabulary[rank]);
    std::vector<std::string> plain = words;
    for (size_t i = 0; i + 1 < words.size() && plain.size() < 30; i += 2)
        plain.push_back(words[i] + " " + words[i + 1]);
    std::vector<std::string> keyed;
    for (size_t i = 0; i < 8; ++i)
        keyed.push_back("subject:" + words[i] + " -" + corpus.vocabulary[12 + i]);

    CMailView view(nullptr);
    view.resize(1280, 900);
    view.show();
    QApplication::processEvents();

    const auto intoGrid = [&](const std::string& query, Figures& figures, bool record) {
        timer.restart();
        view.SearchMail(CString(query));
        view.Grid()->viewport()->repaint();
        const double ms = timer.nsecsElapsed() / 1e6;
        if (record) {
            figures.ms.push_back(ms);
            figures.hits += static_cast<long long>(view.Grid()->Model()->RowCount());
        }
    };
    const auto notmuch = [&](const std::string& query, Figures& figures, bool record) {
        timer.restart();
        const int hits = NotmuchSearch(query);
        const double ms = timer.nsecsElapsed() / 1e6;
        if (hits < 0) {
            std::fprintf(stderr, "notmuch search failed for %s\n", query.c_str());
            std::exit(1);
        }
        if (record) {
            figures.ms.push_back(ms);
            figures.hits += hits;
        }
    };

    std::printf("Searching...\n");
    std::fflush(stdout);
    Figures oursPlain, theirsPlain, oursKeyed, theirsKeyed;
    for (int round = 0; round < 3; ++round) { // the first round warms both
        for (const std::string& q : plain) {
            intoGrid(q, oursPlain, round > 0);
            notmuch(NotmuchQuery(q), theirsPlain, round > 0);
        }
    }
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < keyed.size(); ++i) {
            intoGrid(keyed[i], oursKeyed, round > 0);
            notmuch("subject:" + words[i] + " and not " + NotmuchQuery(corpus.vocabulary[12 + i]), theirsKeyed,
                    round > 0);
        }
    }

    std::printf("\nCorpus: %d messages in one cached folder\n", count);
    std::printf("Query into the grid (search, rows added, grid laid out and painted):\n");
    Print("full text, plain words (mail view)", oursPlain);
    Print("notmuch search, same words", theirsPlain);
    Print("row by row, subject:word -word (mail view)", oursKeyed);
    Print("notmuch search, subject:word and not word", theirsKeyed);
    const bool ok = Percentile(oursPlain.ms, 0.5) <= Percentile(theirsPlain.ms, 0.5);
    std::printf("Full text %s notmuch (median).\n", ok ? "is not slower than" : "is SLOWER than");
    return ok ? 0 : 2;
}
