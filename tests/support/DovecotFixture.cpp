/*
 * Runs a Dovecot process for the mail tests and gives them users and mailboxes on it. Start builds
 * the folder, certificates, token-checking HTTP server and a pool of users, then writes a
 * configuration with random ports and launches the server, up to five times, until its ports
 * answer. A user exists both as a row in the users file, which Dovecot reads, and as a name in
 * m_users, which the token check reads. Mail is put in place either as maildir files or through
 * IMAP, and Stop takes everything down again.
 */
#include "support/DovecotFixture.h"

#include "platform/imap/ImapClient.h"
#include "platform/imap/ImapUtf7.h"
#include "support/FakeHttpServer.h"
#include "support/TestCertificates.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <random>
#include <poll.h>
#include <ctime>

namespace {

const char kDovecot[] = "/usr/sbin/dovecot";
// The same ids go into the users file and into the chown calls; if the two disagreed, the mail
// processes could not write to the maildirs.
const uid_t kMailUid = 65534; // nobody: Dovecot refuses to run mail as root
const gid_t kMailGid = 65534; // nogroup

// Ports are chosen below the kernel's ephemeral range, so that no outgoing
// connection of a parallel test can take one between the check here and
// Dovecot binding it; parallel fixtures pick at random and the greeting check
// below tells them apart.
int FreeLoopbackPort()
{
    // Seeded from process id and time, so that test processes running side by side draw different
    // sequences.
    static std::mt19937 random(static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(::time(nullptr)));
    for (;;) {
        // Gives 20000 to 31999; Linux hands out ephemeral ports from 32768 upwards by default.
        const int port = 20000 + static_cast<int>(random() % 12000);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        // A successful bind proves the port free at this moment only. The socket is closed at once
        // so that Dovecot can bind the port itself.
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (free)
            return port;
    }
}

// True when the port answers with this fixture's own greeting (a plain port)
// or at least accepts a connection (a TLS port).
bool PortAnswers(int port, const QByteArray& greeting)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // An empty greeting means a TLS port: nothing readable arrives there before a handshake, so
    // the accepted connection has to be enough.
    if (ok && !greeting.isEmpty()) {
        QByteArray banner;
        char buffer[512];
        pollfd p{fd, POLLIN, 0};
        // The greeting may arrive in pieces, so reading goes on until a line end. Each wait lasts
        // at most 2000 ms, which keeps a silent stranger on the port from blocking the start.
        while (!banner.contains('\n') && ::poll(&p, 1, 2000) > 0) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            banner.append(buffer, static_cast<int>(n));
        }
        ok = banner.contains(greeting);
    }
    ::close(fd);
    return ok;
}

void ChownTree(const QString& path)
{
    ::chown(QFile::encodeName(path).constData(), kMailUid, kMailGid);
    // Hidden is needed because maildir subfolders begin with a dot, such as ".Archive"; without it
    // they would keep their old owner.
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        ::chown(QFile::encodeName(it.next()).constData(), kMailUid, kMailGid);
}

// One counter for greetings, passwords and message file names: values are unique within the
// process, but no single use sees them without gaps.
std::atomic<int> g_sequence{0};

} // namespace

DovecotFixture::DovecotFixture() = default;

DovecotFixture::~DovecotFixture()
{
    // Harmless after an explicit Stop or a failed Start, as Stop checks the introspection server
    // and the folder before it touches them.
    Stop();
}

DovecotFixture& DovecotFixture::Shared()
{
    return SharedInstance<DovecotFixture>();
}

// The token is computed from the name alone, "eyJ" plus the hex of its UTF-8 bytes, so "ab" gives
// "eyJ6162". Nothing has to be stored: the introspection handler computes it again for each known
// user and compares.
QString DovecotFixture::AccessTokenFor(const QString& userName) const
{
    // A JSON Web Token's shape, so clients take it for an access token.
    return QStringLiteral("eyJ") + QString::fromLatin1(userName.toUtf8().toHex());
}

// The order matters: the introspection server must be running before WriteConfig asks for its
// address, and the pool is filled before Dovecot first reads the users file. Callers must go by
// the return value, as error can still hold the text of an earlier attempt when a later one
// succeeds.
bool DovecotFixture::Start(QString& error)
{
    if (!QFileInfo(QString::fromLatin1(kDovecot)).isExecutable()) {
        error = QStringLiteral("Dovecot is not installed (%1 is missing); run scripts/setup.").arg(kDovecot);
        return false;
    }
    // Not below the per-test folder: the server outlives single tests.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tavmora-dovecot-XXXXXX"));
    // Otherwise the folder would vanish when this local object goes out of scope; Stop removes it
    // through m_root instead.
    dir.setAutoRemove(false);
    // QTemporaryDir creates the folder for its owner alone. The wider mode lets Dovecot's
    // processes, which run under other users, pass through it.
    m_root = dir.path();
    ::chmod(QFile::encodeName(m_root).constData(), 0755);
    for (const char* sub : {"run", "state", "home", "certs"})
        QDir(m_root).mkpath(QString::fromLatin1(sub));
    TestCertificates certs;
    if (!TestCertificates::Create(m_root + QStringLiteral("/certs"), certs)) {
        error = QStringLiteral("The test certificates for Dovecot could not be made.");
        return false;
    }
    m_caFile = certs.caFile;
    ::chmod(QFile::encodeName(certs.keyFile).constData(), 0644);
    ::chmod(QFile::encodeName(m_root + QStringLiteral("/certs")).constData(), 0755);

    m_introspection = std::make_unique<FakeHttpServer>([this](const FakeHttpRequest& request) {
        FakeHttpResponse response;
        const QByteArray auth = request.Header("Authorization");
        // Without the "Bearer " prefix the token stays empty and matches no user, since each real
        // token starts with "eyJ"; the answer is then 401.
        const QString token = QString::fromUtf8(auth.startsWith("Bearer ") ? auth.mid(7) : QByteArray());
        // AddUser can extend m_users while a request is being answered.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const QString& user : m_users) {
            if (AccessTokenFor(user) == token) {
                // The field names and the text "true" have to agree with username_attribute,
                // active_attribute and active_value in the file WriteConfig writes.
                response.body = "{\"email\":\"" + user.toUtf8() + "\",\"active\":\"true\"}";
                return response;
            }
        }
        response.status = 401;
        response.body = "{\"error\":\"invalid_token\"}";
        return response;
    });
    if (!m_introspection->Start()) {
        error = QStringLiteral("The fake OAuth introspection server could not start.");
        return false;
    }
    QFile users(m_root + QStringLiteral("/users"));
    users.open(QIODevice::WriteOnly);
    users.close();
    ::chmod(QFile::encodeName(users.fileName()).constData(), 0644);
    {
        // MakeUser expects the lock to be held, and the introspection server is already taking
        // requests.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int i = 0; i < 48; ++i)
            m_slashUsers.push_back(MakeUser(false));
        for (int i = 0; i < 16; ++i)
            m_dottedUsers.push_back(MakeUser(true));
    }
    // A port can be taken by a parallel test between the choice and the
    // bind; then Dovecot ends or answers with a stranger's greeting, and the
    // start is tried again with other ports.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Process id, counter and attempt make the greeting unique. If nothing else has used the
        // counter, the 64 pool users took 0 to 63 for their passwords, so the first attempt in
        // process 4242 ends in "4242-64-0".
        m_greeting = "Tavmora test server " + QByteArray::number(::getpid()) + "-"
                     + QByteArray::number(g_sequence.fetch_add(1)) + "-" + QByteArray::number(attempt);
        m_imapPort = FreeLoopbackPort();
        m_imapsPort = FreeLoopbackPort();
        m_pop3Port = FreeLoopbackPort();
        m_pop3sPort = FreeLoopbackPort();
        // Comes after the greeting and the ports are chosen, because their values are written into
        // the file; each attempt therefore needs a new one.
        const QString config = WriteConfig();

        const QByteArray program = kDovecot;
        const QByteArray configBytes = QFile::encodeName(config);
        // With -F Dovecot stays in the foreground, so the started process is the server itself and
        // PeerProgramEnded can notice its end.
        if (!StartPeerProgram({program, "-F", "-c", configBytes},
                              QFile::encodeName(m_root + QStringLiteral("/stderr.log")))) {
            error = QStringLiteral("Dovecot could not be started.");
            return false;
        }
        // The limit applies to each attempt, so five attempts that all time out take over a
        // minute.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            if (PeerProgramEnded()) {
                QFile out(m_root + QStringLiteral("/stderr.log"));
                out.open(QIODevice::ReadOnly);
                QFile log(m_root + QStringLiteral("/dovecot.log"));
                log.open(QIODevice::ReadOnly);
                error = QStringLiteral("Dovecot ended at start-up: %1 %2")
                            .arg(QString::fromUtf8(out.readAll()), QString::fromUtf8(log.readAll().right(2000)));
                break; // most likely a port taken meanwhile: try others
            }
            // Only the plain ports can prove that this is our server. The TLS ports are merely
            // checked for accepting a connection.
            if (PortAnswers(m_imapPort, m_greeting) && PortAnswers(m_pop3Port, m_greeting)
                && PortAnswers(m_imapsPort, {}) && PortAnswers(m_pop3sPort, {}))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Ends the process only; the folder, certificates and users serve the next attempt as they
        // are.
        StopServer();
    }
    // A process that ended has left its own message; the text is empty only if each attempt ran
    // into the time limit.
    if (error.isEmpty())
        error = QStringLiteral("Dovecot did not open its ports within 15 seconds.");
    Stop();
    return false;
}

void DovecotFixture::Stop()
{
    // Dovecot goes first because it sends its token checks to the introspection server.
    StopServer();
    if (m_introspection) {
        m_introspection->Stop();
        m_introspection.reset();
    }
    // Setting the variable to anything, even to nothing, keeps the folder with its logs and
    // configuration for a look afterwards.
    if (!m_root.isEmpty() && !std::getenv("TAVMORA_KEEP_DOVECOT")) {
        QDir(m_root).removeRecursively();
        m_root.clear();
    }
}

void DovecotFixture::StopServer()
{
    StopPeerProgram();
}

QString DovecotFixture::WriteConfig()
{
    QFile oauth(m_root + QStringLiteral("/oauth2.conf"));
    oauth.open(QIODevice::WriteOnly);
    // In auth mode Dovecot sends the client's token in the Authorization header, which is where
    // the handler in Start looks for it.
    oauth.write("introspection_mode = auth\n"
                "introspection_url = "
                + m_introspection->BaseUrl().toUtf8()
                + "/me\n"
                  "username_attribute = email\n"
                  "active_attribute = active\n"
                  "active_value = true\n"
                  "force_introspection = yes\n");
    oauth.close();
    ::chmod(QFile::encodeName(oauth.fileName()).constData(), 0644);

    // The words starting with $ are placeholders filled in below. The users file serves as passdb
    // and userdb alike, so a login by token also finds its home and uid there. The connection
    // limits are raised because all clients share one loopback address, and mail_fsync is off
    // since the mail need not survive a crash.
    QByteArray text = "base_dir = $ROOT/run\n"
                      "state_dir = $ROOT/state\n"
                      "log_path = $ROOT/dovecot.log\n"
                      "protocols = imap pop3\n"
                      "listen = 127.0.0.1\n"
                      "ssl = yes\n"
                      "ssl_cert = <$ROOT/certs/server.pem\n"
                      "ssl_key = <$ROOT/certs/server.key\n"
                      "ssl_min_protocol = TLSv1.2\n"
                      "disable_plaintext_auth = no\n"
                      "auth_mechanisms = plain login xoauth2 oauthbearer\n"
                      "auth_failure_delay = 0\n"
                      "login_greeting = $GREETING\n"
                      "mail_location = maildir:~/Maildir\n"
                      "first_valid_uid = 1\n"
                      "mail_fsync = never\n"
                      "imap_capability = +MOVE\n"
                      "protocol imap {\n  mail_max_userip_connections = 500\n}\n"
                      "protocol pop3 {\n  mail_max_userip_connections = 500\n}\n"
                      "namespace inbox {\n"
                      "  inbox = yes\n"
                      "  separator = /\n"
                      "  mailbox Junk {\n    special_use = \\Junk\n    auto = create\n  }\n"
                      "  mailbox Sent {\n    special_use = \\Sent\n    auto = create\n  }\n"
                      "  mailbox Trash {\n    special_use = \\Trash\n    auto = create\n  }\n"
                      "}\n"
                      "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN $ROOT/users\n}\n"
                      "passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n  args = $ROOT/oauth2.conf\n}\n"
                      "userdb {\n  driver = passwd-file\n  args = $ROOT/users\n}\n"
                      "service imap-login {\n"
                      "  inet_listener imap {\n    address = 127.0.0.1\n    port = $IMAP\n  }\n"
                      "  inet_listener imaps {\n    address = 127.0.0.1\n    port = $IMAPS\n    ssl = yes\n  }\n"
                      "}\n"
                      "service pop3-login {\n"
                      "  inet_listener pop3 {\n    address = 127.0.0.1\n    port = $POP3\n  }\n"
                      "  inet_listener pop3s {\n    address = 127.0.0.1\n    port = $POP3S\n    ssl = yes\n  }\n"
                      "}\n"
                      // Wrong passwords are part of the tests: no growing penalty for loopback.
                      "service anvil {\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n";
    text.replace("$ROOT", QFile::encodeName(m_root));
    text.replace("$GREETING", m_greeting);
    // The longer names must be replaced first: "$IMAP" is also the start of "$IMAPS", and with
    // port 20001 the other order would leave "20001S" in the file. The same holds for "$POP3S" and
    // "$POP3".
    text.replace("$IMAPS", QByteArray::number(m_imapsPort));
    text.replace("$IMAP", QByteArray::number(m_imapPort));
    text.replace("$POP3S", QByteArray::number(m_pop3sPort));
    text.replace("$POP3", QByteArray::number(m_pop3Port));
    const QString path = m_root + QStringLiteral("/dovecot.conf");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    file.close();
    return path;
}

DovecotFixture::User DovecotFixture::MakeUser(bool dottedNamespace)
{
    User user;
    user.name = QStringLiteral("user%1-%2@example.test").arg(::getpid()).arg(m_nextUser++);
    user.password = QStringLiteral("pw-%1").arg(g_sequence.fetch_add(1) + 7919);
    user.dottedNamespace = dottedNamespace;
    const QString home = m_root + QStringLiteral("/home/") + user.name;
    for (const char* sub : {"cur", "new", "tmp"})
        QDir().mkpath(home + QStringLiteral("/Maildir/") + QString::fromLatin1(sub));
    ChownTree(home);
    // Extra userdb fields move the inbox namespace under "INBOX." for this user.
    QString extra;
    // Dovecot takes these fields as settings for this one user, overriding the separator "/" and
    // the empty prefix of the shared inbox namespace.
    if (dottedNamespace)
        extra = QStringLiteral("userdb_namespace/inbox/prefix=INBOX. userdb_namespace/inbox/separator=.");
    QFile users(m_root + QStringLiteral("/users"));
    users.open(QIODevice::Append);
    // The fields are name, password, uid, gid, an empty comment, home, an empty shell and the
    // extra fields. The last is empty for users with the "/" separator.
    users.write(QStringLiteral("%1:{PLAIN}%2:%3:%4::%5::%6\n")
                    .arg(user.name, user.password)
                    .arg(kMailUid)
                    .arg(kMailGid)
                    .arg(home, extra)
                    .toUtf8());
    users.close();
    // From here on the introspection handler accepts this user's token.
    m_users.append(user.name);
    return user;
}

DovecotFixture::User DovecotFixture::AddUser(bool dottedNamespace)
{
    // Users are made before the server starts: Dovecot looks at a changed
    // passwd-file at most once a second.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<User>& pool = dottedNamespace ? m_dottedUsers : m_slashUsers;
    if (pool.empty())
        return MakeUser(dottedNamespace);
    // Users come from the back of the pool. The numbers 1 to 48 went to the "/" users and 49 to 64
    // to the dotted ones, so the first calls hand out 48 and 64.
    User user = pool.back();
    pool.pop_back();
    return user;
}

QString DovecotFixture::MaildirOf(const User& user, const QString& mailbox) const
{
    const QString base = m_root + QStringLiteral("/home/") + user.name + QStringLiteral("/Maildir");
    // The layout is flat, with dots between the levels. "Archive/2024" of a "/" user and
    // "INBOX.Archive.2024" of a dotted one both end up in ".Archive.2024", while "INBOX" in any
    // case is the Maildir folder itself.
    QString name = mailbox;
    if (user.dottedNamespace && name.startsWith(QStringLiteral("INBOX.")))
        name = name.mid(6);
    if (name.compare(QStringLiteral("INBOX"), Qt::CaseInsensitive) == 0)
        return base;
    // Maild++ layout: ".Sub.Folder" with the names in modified UTF-7.
    name.replace(user.dottedNamespace ? QLatin1Char('.') : QLatin1Char('/'), QLatin1Char('.'));
    // Modified UTF-7 is plain ASCII, so the conversion from Latin-1 loses nothing.
    return base + QStringLiteral("/.") + QString::fromLatin1(EncodeImapUtf7(name));
}

bool DovecotFixture::Deliver(const User& user, const QString& mailbox, const QByteArray& message, const QString& flags)
{
    const QString folder = MaildirOf(user, mailbox);
    // A mailbox that does not exist yet is created by hand, and its new folders are given to the
    // mail user so that Dovecot can move and rename files in them.
    if (!QDir(folder + QStringLiteral("/cur")).exists()) {
        for (const char* sub : {"cur", "new", "tmp"})
            QDir().mkpath(folder + QStringLiteral("/") + QString::fromLatin1(sub));
        ::chown(QFile::encodeName(folder).constData(), kMailUid, kMailGid);
        for (const char* sub : {"cur", "new", "tmp"})
            ::chown(QFile::encodeName(folder + QStringLiteral("/") + QString::fromLatin1(sub)).constData(), kMailUid,
                    kMailGid);
    }
    const int n = g_sequence.fetch_add(1);
    // Time, counter and process id make the name unique, and S= carries the message size, as in
    // "1700000000.M64P4242.tavmora,S=120".
    const QString base =
        QStringLiteral("%1.M%2P%3.tavmora,S=%4")
            .arg(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                     .count())
            .arg(n)
            .arg(::getpid())
            .arg(message.size());
    // By maildir convention an unflagged message waits in "new", while flags can only be expressed
    // in "cur", after ":2,"; a read message ends in ":2,S". The flags are used exactly as passed
    // in.
    const QString path = flags.isEmpty() ? folder + QStringLiteral("/new/") + base
                                         : folder + QStringLiteral("/cur/") + base + QStringLiteral(":2,") + flags;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(message) != message.size())
        return false;
    file.close();
    ::chown(QFile::encodeName(path).constData(), kMailUid, kMailGid);
    return true;
}

bool DovecotFixture::Append(const User& user, const QString& mailbox, const QByteArray& message)
{
    CImapClient imap;
    ImapClientOptions options;
    options.host = Host();
    options.port = static_cast<std::uint16_t>(m_imapPort);
    // Each step runs only if the one before it succeeded. A false result can also come from Logout
    // alone, when the message is already stored.
    return imap.Connect(options) && imap.Login(user.name, user.password) && imap.Append(mailbox, {}, message)
           && imap.Logout();
}

bool DovecotFixture::ChangeUidValidity(const User& user, const QString& mailbox)
{
    const QString folder = MaildirOf(user, mailbox);
    QFile list(folder + QStringLiteral("/dovecot-uidlist"));
    // Dovecot writes this list itself, so the call fails for a mailbox the server has not opened
    // yet.
    if (!list.open(QIODevice::ReadOnly))
        return false;
    QByteArray content = list.readAll();
    list.close();
    // Header "3 V<validity> N<next> G<guid>": a new validity and the files
    // renamed so that Dovecot gives them new UIDs.
    const qsizetype v = content.indexOf(" V");
    const qsizetype end = content.indexOf(' ', v + 2);
    if (v < 0 || end < 0)
        return false;
    // For "3 V1700000000 N5" v is 1 and end is 13, so ten characters are taken from position 3.
    const qulonglong validity = content.mid(v + 2, end - v - 2).toULongLong();
    QDir dir(folder);
    // The index files remember the old validity and UIDs as well, so they have to go together with
    // the list.
    for (const QString& f :
         dir.entryList({QStringLiteral("dovecot.index*"), QStringLiteral("dovecot-uidlist")}, QDir::Files))
        dir.remove(f);
    QFile fresh(folder + QStringLiteral("/dovecot-uidlist"));
    fresh.open(QIODevice::WriteOnly);
    // N1 lets numbering begin at 1 again; a validity of 1700000000 becomes 1700001000, which tells
    // clients to drop the UIDs they remember.
    fresh.write("3 V" + QByteArray::number(validity + 1000) + " N1\n");
    fresh.close();
    ::chown(QFile::encodeName(fresh.fileName()).constData(), kMailUid, kMailGid);
    return true;
}

void DovecotFixture::FixOwnership(const User& user)
{
    // MakeUser changed the owner only of what existed then; files a test adds later by itself
    // belong to the test process until this call.
    ChownTree(m_root + QStringLiteral("/home/") + user.name);
}
