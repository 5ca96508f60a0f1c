/*
 * Draws mail from one seeded random engine and hands the same messages to notmuch. Constructing a
 * Corpus fills the word list, its running weights and the senders; GenerateMessages draws from
 * that corpus, and IndexWithNotmuch writes the result to disk and runs the indexer over it. The
 * constructor, Word and GenerateMessages advance the same engine, so the order and number of draws
 * decide the text: a second GenerateMessages call on one corpus gives other messages. NotmuchQuery
 * and Percentile stand apart and keep no state.
 */
#pragma once

// The generated mail corpus the benchmarks share: Zipf-distributed words of
// a 30,000-word vocabulary, 2,000 senders, bodies of 60 to 400 words; and
// its copy as a Maildir indexed by notmuch for comparison.

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace bench {

struct Corpus
{
    std::vector<std::string> vocabulary;
    // Running totals in ascending order, one per vocabulary entry at the same index; Word relies
    // on both for its binary search.
    std::vector<double> cumulative; // Zipf weights
    std::vector<std::string> people;
    std::mt19937 random{20240501};

    Corpus()
    {
        static const char* common[] = {"the",     "and",  "to",     "of",     "a",      "in",      "for",    "is",
                                       "on",      "that", "with",   "you",    "this",   "it",      "we",     "be",
                                       "are",     "as",   "at",     "will",   "please", "meeting", "report", "invoice",
                                       "project", "team", "thanks", "update", "review", "order"};
        // The common words go in first because a word's place is its rank: the earlier it stands,
        // the heavier its weight below.
        for (const char* w : common)
            vocabulary.push_back(w);
        static const char* syllables[] = {"ka",  "lo",  "mi",  "ter",  "son", "var", "den", "pra", "lu",  "gen",
                                          "tor", "sel", "mar", "quin", "dro", "fel", "bas", "nor", "vik", "zem",
                                          "hal", "pes", "rim", "tav",  "ol",  "un",  "es",  "ri",  "ga",  "no"};
        std::uniform_int_distribution<int> syllable(0, 29);
        std::uniform_int_distribution<int> length(2, 4);
        // Words of two to four syllables fill up the list. A word drawn twice is kept twice, each
        // copy with its own rank.
        while (vocabulary.size() < 30000) {
            std::string w;
            const int n = length(random);
            for (int i = 0; i < n; ++i)
                w += syllables[syllable(random)];
            vocabulary.push_back(w);
        }
        double total = 0;
        for (size_t i = 0; i < vocabulary.size(); ++i) {
            // The weight falls with the rank: "the" at i = 0 adds 1.0 and "and" at i = 1 about
            // 0.48, so the totals begin 1.0, 1.48.
            total += 1.0 / std::pow(static_cast<double>(i + 1), 1.07);
            cumulative.push_back(total);
        }
        static const char* first[] = {"Anna",  "Ben",  "Clara", "David", "Elena", "Farid", "Greta", "Hugo", "Ines",
                                      "Jonas", "Kira", "Liam",  "Maya",  "Noah",  "Olga",  "Pavel", "Rosa", "Sven"};
        static const char* last[] = {"Smith", "Novak",  "Garcia", "Schmidt", "Rossi", "Dubois", "Kowalski",
                                     "Silva", "Jensen", "Moreau", "Fischer", "Costa", "Berg",   "Horvat"};
        for (int i = 0; i < 2000; ++i) {
            const std::string f = first[i % 18];
            const std::string l = last[(i / 18) % 14];
            std::string lf = f + "." + l;
            std::transform(lf.begin(), lf.end(), lf.begin(), ::tolower);
            people.push_back(f + " " + l + " <" + lf + std::to_string(i) + "@domain" + std::to_string(i % 97)
                             + ".example>");
        }
    }

    const std::string& Word()
    {
        std::uniform_real_distribution<double> u(0, cumulative.back());
        // Finds the first total not below the draw, so each word owns a stretch as long as its
        // weight. A draw of 1.2 lies between 1.0 and 1.48 and picks index 1, "and".
        const auto it = std::lower_bound(cumulative.begin(), cumulative.end(), u(random));
        return vocabulary[static_cast<size_t>(it - cumulative.begin())];
    }

    std::string Words(int count)
    {
        std::string s;
        for (int i = 0; i < count; ++i) {
            // A full stop and a line break follow each run of 14 words, so a text of at most 14
            // words stays on one line.
            if (i)
                s += (i % 14 == 0) ? ".\n" : " ";
            s += Word();
        }
        return s;
    }
};

struct Message
{
    std::string uid;
    std::string from;
    std::string to;
    std::string subject;
    std::string date;
    std::string body;
};

// The benchmark corpus of `count` messages, UIDs 1 to count.
inline std::vector<Message> GenerateMessages(Corpus& corpus, int count)
{
    std::vector<Message> messages;
    messages.reserve(static_cast<size_t>(count));
    std::uniform_int_distribution<int> bodyLength(60, 400);
    std::uniform_int_distribution<int> subjectLength(3, 8);
    // Both bounds are inclusive and must match the 2,000 entries of corpus.people.
    std::uniform_int_distribution<int> person(0, 1999);
    for (int i = 0; i < count; ++i) {
        Message m;
        m.uid = std::to_string(i + 1);
        m.from = corpus.people[static_cast<size_t>(person(corpus.random))];
        m.to = "Bench User <bench@example.org>";
        // Eight words at most, so Words adds no line break and the subject fits one header line.
        m.subject = (i % 3 == 0 ? "Re: " : "") + corpus.Words(subjectLength(corpus.random));
        // Days stop at 28, so each date exists in its month, and months stay at one digit, which
        // the fixed "0" needs. i = 28 gives "2024-02-01 10:00:00".
        const int day = 1 + i % 28;
        m.date = "2024-0" + std::to_string(1 + i % 9) + "-" + (day < 10 ? "0" : "") + std::to_string(day) + " 10:00:00";
        m.body = corpus.Words(bodyLength(corpus.random));
        messages.push_back(std::move(m));
    }
    return messages;
}

inline double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    // Nearest rank: with five values and p = 0.5, ceil(2.5) - 1 is index 2, the middle one. Needs
    // at least one value and a p above 0.
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(std::ceil(p * values.size())) - 1);
    return values[index];
}

// Writes the corpus as a Maildir and indexes it with "notmuch new"; the
// config file's path, or empty on failure.
inline QByteArray IndexWithNotmuch(const QString& root, const std::vector<Message>& messages, bool indexed)
{
    const QString maildir = root + QStringLiteral("/maildir");
    const QString configPath = root + QStringLiteral("/notmuch-config");
    // An index from an earlier run is reused: only the environment variable is set, and the
    // messages are not looked at.
    if (indexed) {
        qputenv("NOTMUCH_CONFIG", configPath.toUtf8());
        return configPath.toUtf8();
    }
    QDir().mkpath(maildir + QStringLiteral("/cur"));
    QDir().mkpath(maildir + QStringLiteral("/new"));
    QDir().mkpath(maildir + QStringLiteral("/tmp"));
    for (const Message& m : messages) {
        // The "2,S" after the colon is Maildir's mark for a message already seen.
        QFile file(maildir + QStringLiteral("/cur/") + QString::fromStdString(m.uid) + QStringLiteral(".bench:2,S"));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        const std::string text = "From: " + m.from + "\nTo: " + m.to + "\nSubject: " + m.subject
                                 + "\nDate: Mon, 01 Jan 2024 10:00:00 +0000\nMessage-ID: <" + m.uid
                                 + "@bench.example>\nContent-Type: text/plain; charset=utf-8\n\n" + m.body + "\n";
        file.write(text.data(), static_cast<qint64>(text.size()));
    }
    {
        // Leaving the block closes the file, so its content is written out before notmuch starts
        // and reads it.
        QFile config(configPath);
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("[database]\npath=%1\n[user]\nname=Bench User\nprimary_email=bench@example.org\n"
                                    "[new]\ntags=inbox;\nignore=\n[search]\nexclude_tags=\n[maildir]\n"
                                    "synchronize_flags=false\n")
                         .arg(maildir)
                         .toUtf8());
    }
    qputenv("NOTMUCH_CONFIG", configPath.toUtf8());
    QProcess notmuchNew;
    notmuchNew.setProcessChannelMode(QProcess::MergedChannels);
    notmuchNew.start(QStringLiteral("notmuch"), {QStringLiteral("new"), QStringLiteral("--quiet")});
    // There is no time limit on the indexing; a program that cannot be started ends in this branch
    // too.
    if (!notmuchNew.waitForFinished(-1) || notmuchNew.exitCode() != 0) {
        std::fprintf(stderr, "notmuch new failed: %s\n", notmuchNew.readAll().constData());
        return {};
    }
    return configPath.toUtf8();
}

// The same words as a notmuch query. notmuch reads "and", "or", "not",
// "xor", "near" and "adj" as operators in any case ("the and" then finds
// nothing at once); quoted, they are words like the others.
inline std::string NotmuchQuery(const std::string& words)
{
    static const char* operators[] = {"and", "or", "not", "xor", "near", "adj"};
    std::string query;
    size_t start = 0;
    while (start < words.size()) {
        size_t end = words.find(' ', start);
        if (end == std::string::npos)
            end = words.size();
        std::string word = words.substr(start, end - start);
        std::string lower = word;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        // Only whole words match, whatever their case, and the original spelling is kept: The AND
        // order becomes The "AND" order.
        if (std::find(std::begin(operators), std::end(operators), lower) != std::end(operators))
            word = "\"" + word + "\"";
        // Two spaces in a row give an empty word, which is dropped.
        if (!word.empty())
            query += (query.empty() ? "" : " ") + word;
        start = end + 1;
    }
    return query;
}

} // namespace bench
