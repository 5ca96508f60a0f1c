/*
 * Runs a Python SMTP server as a child process and talks to it only through files in one temporary
 * folder, m_root. Start() writes the certificates, config.json and the script there, launches the
 * script and polls for ports.json, which holds the ports the listeners got. The script appends one
 * JSON line to messages.jsonl for each message, and Messages() parses that file afresh on each
 * call. Stop() stops the program and deletes the folder, so messages have to be read before it.
 */
#include "support/SmtpSinkFixture.h"

#include "support/TestCertificates.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// A full path, since the check in Start() uses QFileInfo, which does not search PATH.
const char kPython[] = "/usr/bin/python3";

// The sink itself. Arguments: the working folder (config.json in, ports.json
// and messages.jsonl out).
const char kSinkScript[] = R"PY(
import asyncio, base64, json, os, ssl, sys
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

work = sys.argv[1]
with open(os.path.join(work, "config.json")) as f:
    config = json.load(f)
records = open(os.path.join(work, "messages.jsonl"), "a")

def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword)
          and config["users"].get(auth_data.login.decode("utf-8", "replace")) == auth_data.password.decode("utf-8", "replace"))
    if ok:
        session.tavmora_mechanism = mechanism
    return AuthResult(success=ok, handled=False, auth_data=auth_data)

class Handler:
    def __init__(self, listener, implicit_tls):
        self.listener = listener
        self.implicit_tls = implicit_tls

    async def auth_XOAUTH2(self, server, args):
        if len(args) == 1:
            blob = await server.challenge_auth("")
            if not isinstance(blob, bytes):
                return AuthResult(success=False)
        else:
            try:
                blob = base64.b64decode(args[1], validate=True)
            except Exception:
                return AuthResult(success=False, handled=False)
        parts = blob.split(b"\x01")
        user = parts[0][5:].decode("utf-8", "replace") if parts[0].startswith(b"user=") else ""
        token = parts[1][12:].decode("utf-8", "replace") if len(parts) > 1 and parts[1].startswith(b"auth=Bearer ") else ""
        if user and config["tokens"].get(user) == token:
            server.session.tavmora_mechanism = "XOAUTH2"
            return AuthResult(success=True, auth_data=LoginPassword(user.encode(), b""))
        return AuthResult(success=False, handled=False)

    async def handle_DATA(self, server, session, envelope):
        login = session.login_data
        record = {
            "listener": self.listener,
            "tls": self.implicit_tls or session.ssl is not None,
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "data": base64.b64encode(envelope.original_content or envelope.content).decode(),
            "auth_mechanism": getattr(session, "tavmora_mechanism", "") if session.authenticated else "",
            "auth_login": login.decode("utf-8", "replace") if isinstance(login, bytes) else (login or ""),
        }
        records.write(json.dumps(record) + "\n")
        records.flush()
        return "250 2.0.0 Message accepted"

def tls_context():
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(config["cert"], config["key"])
    return context

async def main():
    loop = asyncio.get_running_loop()
    def factory(listener, starttls, implicit):
        return lambda: SMTP(Handler(listener, implicit), hostname="sink.test", ident="Tavmora test sink",
                            tls_context=tls_context() if starttls else None,
                            auth_require_tls=starttls, authenticator=authenticator, loop=loop)
    servers = {
        "starttls": await loop.create_server(factory("starttls", True, False), "127.0.0.1", 0),
        "plain": await loop.create_server(factory("plain", False, False), "127.0.0.1", 0),
        "implicit": await loop.create_server(factory("implicit", False, True), "127.0.0.1", 0,
                                             ssl=tls_context()),
    }
    ports = {name: server.sockets[0].getsockname()[1] for name, server in servers.items()}
    with open(os.path.join(work, "ports.tmp"), "w") as f:
        json.dump(ports, f)
    os.rename(os.path.join(work, "ports.tmp"), os.path.join(work, "ports.json"))
    await asyncio.Event().wait()

asyncio.run(main())
)PY";

// Id128 gives 32 hex digits without braces or hyphens, so the text needs no escaping in JSON or in
// a sign-in.
QString RandomText()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

} // namespace

SmtpSinkFixture::~SmtpSinkFixture()
{
    // A virtual call in a destructor reaches this class's Stop() while m_root is still alive; the
    // base destructor could no longer do so.
    Stop();
}

SmtpSinkFixture& SmtpSinkFixture::Shared()
{
    return SharedInstance<SmtpSinkFixture>();
}

// Returns true only once the three ports are known. A failure after m_root is set, other than the
// timeout, leaves the folder in place until Stop() or the destructor removes it.
bool SmtpSinkFixture::Start(QString& error)
{
    if (!QFileInfo(QString::fromLatin1(kPython)).isExecutable()) {
        error = QStringLiteral("%1 is missing; run scripts/setup.").arg(QString::fromLatin1(kPython));
        return false;
    }
    // Not below the per-test folder: the sink outlives single tests.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tavmora-smtpsink-XXXXXX"));
    // The local QTemporaryDir would otherwise delete the folder when Start() returns, under the
    // running sink. From here on m_root stands for the folder, and Stop() removes it.
    dir.setAutoRemove(false);
    m_root = dir.path();
    TestCertificates certs;
    if (!TestCertificates::Create(m_root, certs)) {
        error = QStringLiteral("The test certificates for the SMTP sink could not be made.");
        return false;
    }
    m_caFile = certs.caFile;
    m_certFile = certs.certFile;
    m_keyFile = certs.keyFile;
    // Both secrets are new on each start, so tests have to ask for them after Start() and not keep
    // them across a restart.
    m_password = QStringLiteral("pw-") + RandomText();
    m_accessToken = QStringLiteral("eyJ") + RandomText();

    QJsonObject config;
    config[QStringLiteral("cert")] = m_certFile;
    config[QStringLiteral("key")] = m_keyFile;
    // The script looks up the login name as the key: in "users" for PLAIN and LOGIN, in "tokens"
    // for XOAUTH2.
    config[QStringLiteral("users")] = QJsonObject{{UserName(), m_password}};
    config[QStringLiteral("tokens")] = QJsonObject{{UserName(), m_accessToken}};
    QFile configFile(m_root + QStringLiteral("/config.json"));
    QFile scriptFile(m_root + QStringLiteral("/smtp_sink.py"));
    if (!configFile.open(QIODevice::WriteOnly) || !scriptFile.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("The SMTP sink's files could not be written.");
        return false;
    }
    configFile.write(QJsonDocument(config).toJson());
    // Closing flushes QFile's buffer. Both files must be complete before the launch, as the script
    // loads config.json first thing.
    configFile.close();
    // This overload writes up to the terminating null. The raw string keeps \x01 as four
    // characters for Python to interpret, so no control byte ends up in the script file.
    scriptFile.write(kSinkScript);
    scriptFile.close();

    const QByteArray script = QFile::encodeName(scriptFile.fileName());
    // Becomes sys.argv[1], the folder in which the script finds its configuration and leaves its
    // results.
    const QByteArray work = QFile::encodeName(m_root);
    const QByteArray log = QFile::encodeName(m_root + QStringLiteral("/stderr.log"));
    if (!StartPeerProgram({kPython, script, work}, log)) {
        error = QStringLiteral("The SMTP sink could not be started.");
        return false;
    }

    // The script writes ports.tmp and renames it once all listeners are open. A ports.json that
    // can be opened is therefore complete, and clients can connect at once.
    const QString portsFile = m_root + QStringLiteral("/ports.json");
    // The steady clock keeps the limit at 20 seconds even if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // Without this check a script that fails at once, say on importing aiosmtpd, would cost
        // the full 20 seconds and lose its error text.
        if (PeerProgramEnded()) {
            QFile err(QString::fromLocal8Bit(log));
            err.open(QIODevice::ReadOnly);
            // Only the last 2000 bytes are kept: a Python traceback names the exception at its
            // end.
            error = QStringLiteral("The SMTP sink (aiosmtpd) ended at start-up: %1")
                        .arg(QString::fromUtf8(err.readAll().right(2000)));
            return false;
        }
        QFile ports(portsFile);
        if (ports.open(QIODevice::ReadOnly)) {
            const QJsonObject o = QJsonDocument::fromJson(ports.readAll()).object();
            // The script binds port 0, so the system picks free ports and test binaries can run
            // side by side.
            m_startTlsPort = o.value(QStringLiteral("starttls")).toInt();
            m_plainPort = o.value(QStringLiteral("plain")).toInt();
            m_implicitPort = o.value(QStringLiteral("implicit")).toInt();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Here the process may still be running, unlike on the failures above, so it is stopped at
    // once.
    Stop();
    error = QStringLiteral("The SMTP sink did not open its ports in time.");
    return false;
}

// The program goes first because it keeps messages.jsonl open inside the folder. Ports, secrets
// and certificate paths keep their old values, though the files they name are gone.
void SmtpSinkFixture::Stop()
{
    StopPeerProgram();
    // QDir takes an empty path as the current directory, so without this test a Stop() before any
    // Start() would delete the working folder.
    if (!m_root.isEmpty()) {
        QDir(m_root).removeRecursively();
        m_root.clear();
    }
}

// The result covers everything since Start(), including messages from earlier tests that shared
// the sink. The script flushes each record before it answers 250, so a client that has seen that
// reply finds its message here.
std::vector<SmtpSinkFixture::Message> SmtpSinkFixture::Messages() const
{
    std::vector<Message> out;
    QFile file(m_root + QStringLiteral("/messages.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Each record ends in a newline, so two records split into three pieces, the last one
        // empty.
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        Message m;
        m.listener = o.value(QStringLiteral("listener")).toString();
        m.tls = o.value(QStringLiteral("tls")).toBool();
        m.mailFrom = o.value(QStringLiteral("mail_from")).toString();
        for (const QJsonValue& v : o.value(QStringLiteral("rcpt_tos")).toArray())
            m.rcptTos.append(v.toString());
        // The script sends the bytes as base64 because a message need not be valid UTF-8, which
        // JSON text requires. Base64 is plain ASCII, so toLatin1() loses nothing.
        m.data = QByteArray::fromBase64(o.value(QStringLiteral("data")).toString().toLatin1());
        m.authMechanism = o.value(QStringLiteral("auth_mechanism")).toString();
        m.authLogin = o.value(QStringLiteral("auth_login")).toString();
        out.push_back(m);
    }
    return out;
}

// Compares raw bytes, case included: a marker that the client sent in an encoded form, such as
// base64, is not found.
std::vector<SmtpSinkFixture::Message> SmtpSinkFixture::MessagesContaining(const QByteArray& marker) const
{
    std::vector<Message> out;
    // Messages() returns a new vector that lives until the loop ends, so its elements can be moved
    // out.
    for (Message& m : Messages())
        if (m.data.contains(marker))
            out.push_back(std::move(m));
    return out;
}
