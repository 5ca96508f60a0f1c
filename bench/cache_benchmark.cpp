// Message cache benchmark: stores a generated corpus of realistic messages
// through the cache's own calls, loads the folder, and compares indexed
// search latency with notmuch indexing the same corpus as a Maildir.
//
//   cache_benchmark [message count, default 100000] [--cache-only] [--dir PATH] [--verbose]
//
// --cache-only skips notmuch (for profiling the cache alone). --dir works in
// PATH and keeps it; a later run with the same PATH and count skips storing
// and indexing and measures loading and searching again. --verbose prints
// every query of the last round with its hits and times.
//
// Everything lives in a temporary folder; notmuch gets its own config and
// database there through NOTMUCH_CONFIG.

#include "mail/backend/MessageCache.h"

#include "BenchCorpus.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace bench;

// The part of libnotmuch's C interface this benchmark needs, loaded at run
// time so the program builds without the library's headers.
struct NotmuchLibrary
{
    using Open = int (*)(const char*, int, const char*, const char*, void**, char**);
    using QueryCreate = void* (*)(void*, const char*);
    using SearchMessages = int (*)(void*, void**);
    using Valid = int (*)(void*);
    using Get = void* (*)(void*);
    using Move = void (*)(void*);
    using Header = const char* (*)(void*, const char*);
    using Destroy = void (*)(void*);
    using DatabaseDestroy = int (*)(void*);

    // Stays open until the program ends, because the function pointers below point into the
    // library.
    void* handle = nullptr;
    Open open = nullptr;
    QueryCreate queryCreate = nullptr;
    SearchMessages searchMessages = nullptr;
    Valid messagesValid = nullptr;
    Get messagesGet = nullptr;
    Move messagesMove = nullptr;
    Header messageHeader = nullptr;
    Destroy messageDestroy = nullptr;
    Destroy queryDestroy = nullptr;
    DatabaseDestroy databaseDestroy = nullptr;

    // Looks up the ten functions by name and must succeed before any other method is called, since
    // the pointers are null until then. A missing library or a single missing function gives
    // false.
    bool Load()
    {
        // RTLD_NOW resolves the library's own symbols here, so that work doesn't fall into the
        // first timed query.
        handle = dlopen("libnotmuch.so.5", RTLD_NOW);
        if (!handle)
            return false;
        open = reinterpret_cast<Open>(dlsym(handle, "notmuch_database_open_with_config"));
        queryCreate = reinterpret_cast<QueryCreate>(dlsym(handle, "notmuch_query_create"));
        searchMessages = reinterpret_cast<SearchMessages>(dlsym(handle, "notmuch_query_search_messages"));
        messagesValid = reinterpret_cast<Valid>(dlsym(handle, "notmuch_messages_valid"));
        messagesGet = reinterpret_cast<Get>(dlsym(handle, "notmuch_messages_get"));
        messagesMove = reinterpret_cast<Move>(dlsym(handle, "notmuch_messages_move_to_next"));
        messageHeader = reinterpret_cast<Header>(dlsym(handle, "notmuch_message_get_header"));
        messageDestroy = reinterpret_cast<Destroy>(dlsym(handle, "notmuch_message_destroy"));
        queryDestroy = reinterpret_cast<Destroy>(dlsym(handle, "notmuch_query_destroy"));
        databaseDestroy = reinterpret_cast<DatabaseDestroy>(dlsym(handle, "notmuch_database_destroy"));
        return open && queryCreate && searchMessages && messagesValid && messagesGet && messagesMove && messageHeader
               && messageDestroy && queryDestroy && databaseDestroy;
    }

    // Opens the database once; the cache keeps its connection between
    // calls too, so both engines search an open database.
    void* OpenDatabase(const QByteArray& config)
    {
        void* db = nullptr;
        char* message = nullptr;
        // The null path makes notmuch take the database location from the configuration file, and
        // mode 0 opens it read-only. On failure the library may hand back a message that the
        // caller has to free; freeing null is harmless.
        if (open(nullptr, 0, config.constData(), nullptr, &db, &message) != 0) {
            std::fprintf(stderr, "notmuch: %s\n", message ? message : "cannot open the database");
            std::free(message);
            return nullptr;
        }
        return db;
    }

    // Call it once for each database that OpenDatabase returned, after the last search.
    void CloseDatabase(void* db) { databaseDestroy(db); }

    // Runs the query and reads each hit's From and Subject, as the cache
    // search returns header records. The number of hits.
    int Search(void* db, const std::string& query)
    {
        // A query that can't be created or run counts as 0 hits and doesn't end the benchmark.
        void* q = queryCreate(db, query.c_str());
        void* messages = nullptr;
        int count = 0;
        if (q && searchMessages(q, &messages) == 0) {
            for (; messagesValid(messages); messagesMove(messages)) {
                // The header strings belong to the message, so they are read before it is
                // destroyed. Destroying each message inside the loop keeps memory flat over a long
                // result.
                void* m = messagesGet(messages);
                volatile const char* from = messageHeader(m, "from");
                volatile const char* subject = messageHeader(m, "subject");
                (void)from;
                (void)subject;
                messageDestroy(m);
                ++count;
            }
        }
        // Destroying the query also frees the result list that was made from it, so messages needs
        // no call of its own.
        if (q)
            queryDestroy(q);
        return count;
    }
};

// A missing or unreadable marker gives an empty string. That never equals the text of a number, so
// the work it stands for is done again.
QString ReadMarker(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Replaces any earlier text. If the file can't be opened nothing is reported; a later run then
// doesn't find the marker and repeats the work.
void WriteMarker(const QString& path, const QString& text)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text.toUtf8());
}

// The 95th percentile stands beside the median because it shows the slow queries that a median
// hides.
void PrintLatency(const char* what, const std::vector<double>& ms)
{
    std::printf("  %-34s median %8.2f ms   p95 %8.2f ms\n", what, Percentile(ms, 0.5), Percentile(ms, 0.95));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int count = 100000;
    bool cacheOnly = false;
    bool verbose = false;
    QString kept;
    // Anything that is not a known option is read as the count. Values below 100, and text that is
    // not a number (which reads as 0), become 100.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--cache-only")
            cacheOnly = true;
        else if (std::string(argv[i]) == "--verbose")
            verbose = true;
        else if (std::string(argv[i]) == "--dir" && i + 1 < argc)
            kept = QString::fromLocal8Bit(argv[++i]);
        else
            count = std::max(100, std::atoi(argv[i]));
    }
    // Its validity matters only without --dir, when it is the root of everything below.
    QTemporaryDir temp;
    if (kept.isEmpty() && !temp.isValid())
        return 1;
    const QString root = kept.isEmpty() ? temp.path() : QDir(kept).absolutePath();
    QDir().mkpath(root);
    const QString countText = QString::number(count);
    const QString storedMarker = root + QStringLiteral("/cache-stored");
    const QString indexedMarker = root + QStringLiteral("/notmuch-indexed");
    // Stored data is reused only if it was made with the same count: a folder marked 100000 is not
    // reused for a run with 50000. The cache and the notmuch index have separate markers, so a
    // folder from a --cache-only run can still be indexed later.
    const bool reuseCache = !kept.isEmpty() && ReadMarker(storedMarker) == countText;
    const bool reuseNotmuch = !kept.isEmpty() && ReadMarker(indexedMarker) == countText;
    // Set before the first cache call below, so that the cache and the tools started from here
    // work under root and not in the user's own folders.
    qputenv("LOCALAPPDATA", (root + QStringLiteral("/localappdata")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
    qputenv("HOME", root.toUtf8());

    std::printf("Generating %d messages...\n", count);
    // The messages are generated even when the stored data is reused, because the queries and the
    // corpus size are taken from them.
    Corpus corpus;
    std::vector<Message> messages = GenerateMessages(corpus, count);

    // Our cache, through the calls the receive job makes.
    const int account = 1;
    const CString folder(L"INBOX");
    CString error;
    QElapsedTimer timer;
    // Times the single calls, while timer runs on over the whole loop. The overall rate therefore
    // also includes building the records, and the per-call figures don't.
    QElapsedTimer call;
    double headerSeconds = 0;
    double bodySeconds = 0;
    timer.start();
    // With a reused cache the limit is 0 and nothing is stored.
    for (size_t i = 0; i < (reuseCache ? 0 : messages.size()); ++i) {
        const Message& m = messages[i];
        ImapMailMessage header;
        header.uid = CString(m.uid);
        header.sender = CString(m.from);
        header.recipients = CString(m.to);
        header.subject = CString(m.subject);
        header.date = CString(m.date);
        header.size = static_cast<std::uint32_t>(m.body.size() + 400);
        const ImapMailBody body{CString(m.body), 0};
        int inserted = 0;
        call.start();
        const bool headerStored = StoreCachedMessageHeader(account, folder, header, &inserted, error);
        headerSeconds += call.nsecsElapsed() / 1e9;
        call.start();
        // The body is stored only after its header succeeded; either failure ends the run at the
        // check below.
        const bool bodyStored = headerStored && StoreCachedMessageBody(account, folder, header.uid, body, error);
        bodySeconds += call.nsecsElapsed() / 1e9;
        if (!bodyStored) {
            std::fprintf(stderr, "store failed: %s\n", error.ToStdString().c_str());
            return 1;
        }
        if ((i + 1) % 10000 == 0) {
            std::printf("  %zu stored (%.0f messages/s)\n", i + 1, (i + 1) / (timer.elapsed() / 1000.0));
            std::fflush(stdout);
        }
    }
    const double insertSeconds = timer.elapsed() / 1000.0;
    // Written only after the last message was stored, so an interrupted run leaves no marker that
    // claims a full cache.
    if (!kept.isEmpty())
        WriteMarker(storedMarker, countText);

    std::vector<double> loads;
    // Five loads, each into a new list, so every run pays for building all records. The median
    // keeps a slow first load from setting the figure.
    for (int i = 0; i < 5; ++i) {
        std::vector<ImapMailMessage> list;
        timer.restart();
        LoadCachedMessages(account, folder, list, error);
        loads.push_back(timer.nsecsElapsed() / 1e6);
        // A different row count is reported but doesn't end the run, so the printed load time then
        // belongs to another number of rows than the heading says.
        if (static_cast<int>(list.size()) != count)
            std::fprintf(stderr, "folder load returned %zu rows\n", list.size());
    }

    double notmuchIndexSeconds = 0;
    QByteArray config;
    NotmuchLibrary notmuch;
    void* notmuchDb = nullptr;
    if (!cacheOnly) {
        std::printf("Indexing with notmuch...\n");
        timer.restart();
        // Returns the configuration path that OpenDatabase needs below; an empty one means that
        // indexing failed. The call is made for a reused index as well, because the path is needed
        // either way.
        config = IndexWithNotmuch(root, messages, reuseNotmuch);
        if (config.isEmpty())
            return 1;
        notmuchIndexSeconds = timer.elapsed() / 1000.0;
        if (!kept.isEmpty())
            WriteMarker(indexedMarker, countText);
        if (!notmuch.Load()) {
            std::fprintf(stderr, "libnotmuch.so.5 could not be loaded\n");
            return 1;
        }
        // Opened once, outside the timed part, and used for every query until the end of main.
        notmuchDb = notmuch.OpenDatabase(config);
        if (!notmuchDb)
            return 1;
    }

    // Queries: single words of middle frequency, and two adjacent words of a
    // body (both engines match messages holding both words).
    std::vector<std::string> singles;
    // Takes ranks 40, 137, 234 and so on up to 3823. The vocabulary must therefore hold at least
    // 3824 words.
    for (size_t rank = 40; singles.size() < 40; rank += 97)
        singles.push_back(corpus.vocabulary[rank]);
    std::vector<std::string> pairs;
    std::uniform_int_distribution<int> pick(0, count - 1);
    // Draws messages at random until 40 usable pairs are found; an unusable one is simply drawn
    // again.
    while (pairs.size() < 40) {
        const std::string& body = messages[static_cast<size_t>(pick(corpus.random))].body;
        // Starts in the middle of the body. In "red green blue fox" (18 characters) the search
        // from position 9 finds the space there, the word before it is "green" and the word after
        // it is "blue".
        const size_t space = body.find(' ', body.size() / 2);
        if (space == std::string::npos)
            continue;
        // A word ends at a space, a full stop or a line break, or at the end of the body when none
        // follows.
        const size_t end = body.find_first_of(" .\n", space + 1);
        const size_t start = body.find_last_of(" \n", space - 1);
        const std::string a = body.substr(start == std::string::npos ? 0 : start + 1,
                                          space - (start == std::string::npos ? 0 : start + 1));
        const std::string b = body.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1);
        // Drops pairs with a word of fewer than two characters, and those whose first word holds a
        // full stop, as the two words would then not stand in one sentence.
        if (a.size() > 1 && b.size() > 1 && a.find('.') == std::string::npos)
            pairs.push_back(a + " " + b);
    }

    // Sends every query to both engines right after each other, three times over. Two of the
    // rounds are counted, so 40 queries give 80 times per engine, and the hits are summed over the
    // same 80 searches.
    auto run = [&](const std::vector<std::string>& queries, std::vector<double>& ours, std::vector<double>& theirs,
                   long long& ourHits, long long& theirHits) {
        for (int round = 0; round < 3; ++round) {
            for (const std::string& q : queries) {
                std::vector<ImapMailMessage> found;
                // The conversion of the query to a CString falls inside the measured time.
                timer.restart();
                SearchCachedMessages(account, folder, CString(q), found, error);
                const double ourMs = timer.nsecsElapsed() / 1e6;
                if (round > 0) { // the first round warms both caches
                    ours.push_back(ourMs);
                    ourHits += static_cast<long long>(found.size());
                }
                // Leaves theirs empty, which is why every later line that evaluates it first
                // checks cacheOnly.
                if (cacheOnly)
                    continue;
                // notmuch's default operator between terms is AND, as ours
                const std::string theirQuery = NotmuchQuery(q);
                // Restarted after the query was translated, so only the search itself and the
                // reading of the headers are timed.
                timer.restart();
                const int hits = notmuch.Search(notmuchDb, theirQuery);
                const double theirMs = timer.nsecsElapsed() / 1e6;
                if (round > 0) {
                    theirs.push_back(theirMs);
                    theirHits += hits;
                }
                if (verbose && round == 2)
                    std::printf("  %-24s cache %6zu hits %8.2f ms   notmuch %6d hits %8.2f ms\n", q.c_str(),
                                found.size(), ourMs, hits, theirMs);
            }
        }
    };
    std::vector<double> oursSingle, theirsSingle, oursPair, theirsPair;
    long long ourSingleHits = 0, theirSingleHits = 0, ourPairHits = 0, theirPairHits = 0;
    run(singles, oursSingle, theirsSingle, ourSingleHits, theirSingleHits);
    run(pairs, oursPair, theirsPair, ourPairHits, theirPairHits);

    // The size is summed in place and counts bodies only, without headers or subjects.
    std::printf("\nCorpus: %d messages, %.1f MB of body text\n", count, [&] {
        double bytes = 0;
        for (const Message& m : messages)
            bytes += static_cast<double>(m.body.size());
        return bytes / 1048576.0;
    }());
    // After a reuse insertSeconds covers an empty loop, so no rate is worked out from it.
    if (reuseCache) {
        std::printf("Cache insert: stored by an earlier run\n");
    } else {
        std::printf("Cache insert (header + body, one call each): %.0f messages/s (%.1f s)\n", count / insertSeconds,
                    insertSeconds);
        std::printf("  per call: header store %.3f ms, body store %.3f ms\n", headerSeconds * 1000 / count,
                    bodySeconds * 1000 / count);
    }
    // The median of the five loads above.
    std::printf("Folder load (%d rows): median %.1f ms\n", count, Percentile(loads, 0.5));
    if (!cacheOnly && reuseNotmuch)
        std::printf("notmuch new: indexed by an earlier run\n");
    else if (!cacheOnly)
        std::printf("notmuch new: %.1f s (%.0f messages/s)\n", notmuchIndexSeconds, count / notmuchIndexSeconds);
    std::printf("Search latency (query and read every hit's header; both databases open):\n");
    PrintLatency("cache, single words", oursSingle);
    if (!cacheOnly)
        PrintLatency("notmuch, single words", theirsSingle);
    PrintLatency("cache, two adjacent words", oursPair);
    if (!cacheOnly)
        PrintLatency("notmuch, two adjacent words", theirsPair);
    // Divides by the number of timed searches, not of distinct queries, because the hits were
    // added up in both counted rounds: 16000 hits over 80 searches are 200 per query. A large gap
    // to notmuch's figures would mean that the engines did different amounts of work.
    std::printf("Hits per query: single words cache %.0f, two words cache %.0f\n",
                static_cast<double>(ourSingleHits) / oursSingle.size(),
                static_cast<double>(ourPairHits) / oursPair.size());
    if (!cacheOnly)
        std::printf("Hits per query: single words notmuch %.0f, two words notmuch %.0f\n",
                    static_cast<double>(theirSingleHits) / theirsSingle.size(),
                    static_cast<double>(theirPairHits) / theirsPair.size());
    // Null with --cache-only, where no database was opened.
    if (notmuchDb)
        notmuch.CloseDatabase(notmuchDb);
    return 0;
}
