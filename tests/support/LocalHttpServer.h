#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrlQuery>
#include <functional>
#include <mutex>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace quilo::test {

using Header = QPair<QByteArray, QByteArray>;

// What the server received, one entry per request.
struct RecordedRequest {
    QByteArray method;
    QByteArray path;   // without the query
    QByteArray query;  // raw, without '?'
    QList<Header> headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const;  // case-insensitive; empty when absent
    bool hasHeader(const QByteArray& name) const;
    QJsonObject json() const;  // the body as a JSON object
    QUrlQuery queryItems() const { return QUrlQuery(QString::fromUtf8(query)); }
};

struct ScriptedReply {
    int status = 200;
    QList<Header> headers;  // Content-Length and Connection are added
    QByteArray body;
    // Announce the full Content-Length but send only this many body bytes, then close.
    qint64 truncateAfter = -1;
    // Send this many body bytes, then keep the connection open without sending more.
    qint64 stallAfter = -1;
    // Send the body in pieces of this size, one per event-loop turn (0: at once).
    qint64 chunkSize = 0;
    // Answer nothing and keep the connection open (a vendor still working).
    bool silent = false;
    // Written as it stands in place of a whole HTTP answer, then the connection
    // closes; empty: close without answering.
    std::optional<QByteArray> raw;

    static ScriptedReply json(int status, const QByteArray& body);
    static ScriptedReply redirect(int status, const QByteArray& location);
};

// A small HTTP/1.1 server on 127.0.0.1 for tests: it records every request and
// answers with scripted replies (a queue, or a handler). Runs on the thread that
// created it; clients on the same thread must be asynchronous.
class LocalHttpServer : public QObject {
    Q_OBJECT
public:
    explicit LocalHttpServer(QObject* parent = nullptr);
    ~LocalHttpServer() override;

    quint16 port() const;
    QString baseUrl() const;  // "http://127.0.0.1:<port>"
    QString url(const QString& path) const { return baseUrl() + path; }

    // Replies are taken in order; with an empty queue the handler answers, else 404.
    void enqueue(const ScriptedReply& reply);
    void setHandler(std::function<ScriptedReply(const RecordedRequest&)> handler);

    QList<RecordedRequest> requests() const;
    RecordedRequest lastRequest() const;
    void clearRequests();
    // Closes connections left open by `stallAfter` or `silent`.
    void closeStalled();
    // Connections that the peer has not closed yet (for seeing a client give up).
    int openConnections() const;

private:
    void onNewConnection();
    void onReadable(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const RecordedRequest& request);

    QTcpServer* m_server;
    mutable std::mutex m_mutex;
    QList<ScriptedReply> m_queue;
    std::function<ScriptedReply(const RecordedRequest&)> m_handler;
    QList<RecordedRequest> m_requests;
    QList<QPointer<QTcpSocket>> m_stalled;
    QList<QPointer<QTcpSocket>> m_sockets;
};

}  // namespace quilo::test
