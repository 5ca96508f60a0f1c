#pragma once

#include "platform/imap/ImapTransport.h"

#include <QtCore/QByteArray>

#include <memory>
#include <vector>

// What a scripted server says and what the client sent, shared between the
// test and the transport the client owns.
struct FakeImapWire
{
    QByteArray toClient;                     // everything the server will say, in order
    std::vector<QByteArray> nextConnections; // what later connections hear, one per Open()
    QByteArray fromClient;                   // everything the client wrote
    int chunkSize = 1 << 20;                 // bytes handed out per read (small values split responses)
    bool open = false;
    int opens = 0;
    qsizetype tlsStartedAt = -1; // how much the client had written when it started TLS; -1: never
    QByteArray afterTls;         // what the server says once TLS has started, after toClient
};

class FakeImapTransport final : public IImapTransport
{
public:
    explicit FakeImapTransport(std::shared_ptr<FakeImapWire> wire) : m_wire(std::move(wire)) {}

    bool Open(const CString&, std::uint16_t, bool, int, CString&) override
    {
        m_wire->open = true;
        if (m_wire->opens++ > 0 && !m_wire->nextConnections.empty()) {
            m_wire->toClient = m_wire->nextConnections.front();
            m_wire->nextConnections.erase(m_wire->nextConnections.begin());
        }
        return true;
    }
    bool StartTls(CString&) override
    {
        m_wire->tlsStartedAt = m_wire->fromClient.size();
        m_wire->toClient += m_wire->afterTls;
        m_wire->afterTls.clear();
        return true;
    }
    bool Write(const QByteArray& bytes, CString& error) override
    {
        if (!m_wire->open) {
            error = "closed";
            return false;
        }
        m_wire->fromClient += bytes;
        return true;
    }
    bool Read(QByteArray& appendTo, int timeoutSeconds, CString& error) override
    {
        if (!m_wire->open || m_wire->toClient.isEmpty()) {
            error.Format("The IMAP server did not answer within %d seconds.", timeoutSeconds);
            return false;
        }
        appendTo += m_wire->toClient.left(m_wire->chunkSize);
        m_wire->toClient.remove(0, m_wire->chunkSize);
        return true;
    }
    void Close() override { m_wire->open = false; }
    bool IsOpen() const override { return m_wire->open; }
    bool IsTls() const override { return false; }

private:
    std::shared_ptr<FakeImapWire> m_wire;
};
