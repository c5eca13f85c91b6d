/*
 * Accepts loopback connections, cuts their bytes into HTTP requests, records each one and answers
 * it from the script. Data arriving on a socket is joined to what an earlier read left over; a
 * complete request goes to respond(), which picks the queued reply, the handler's or a 404 and
 * sends it whole, cuts it short or leaves it hanging. The mutex guards the reply queue, the
 * handler and the recorded requests; the socket lists are outside it and belong to the server's
 * thread.
 */
#include "support/LocalHttpServer.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace quilo::test {

namespace {
const char* reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}
}  // namespace

// When a header was sent more than once, the first one is returned.
QByteArray RecordedRequest::header(const QByteArray& name) const
{
    for (const Header& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    return {};
}

// Tells a header sent with an empty value from an absent one, which header() cannot.
bool RecordedRequest::hasHeader(const QByteArray& name) const
{
    for (const Header& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// Gives an empty object when the body is not valid JSON or its top level is not an object.
QJsonObject RecordedRequest::json() const { return QJsonDocument::fromJson(body).object(); }

ScriptedReply ScriptedReply::json(int status, const QByteArray& body)
{
    ScriptedReply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body;
    return r;
}

ScriptedReply ScriptedReply::redirect(int status, const QByteArray& location)
{
    ScriptedReply r;
    r.status = status;
    r.headers = {{"Location", location}};
    return r;
}

LocalHttpServer::LocalHttpServer(QObject* parent) : QObject(parent), m_server(new QTcpServer(this))
{
    // Port 0 lets the system pick a free port, so servers running side by side do not collide.
    m_server->listen(QHostAddress::LocalHost, 0);
    connect(m_server, &QTcpServer::newConnection, this, &LocalHttpServer::onNewConnection);
}

LocalHttpServer::~LocalHttpServer() { closeStalled(); }

quint16 LocalHttpServer::port() const { return m_server->serverPort(); }
QString LocalHttpServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

void LocalHttpServer::enqueue(const ScriptedReply& reply)
{
    std::lock_guard lock(m_mutex);
    m_queue.append(reply);
}

void LocalHttpServer::setHandler(std::function<ScriptedReply(const RecordedRequest&)> handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

QList<RecordedRequest> LocalHttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

RecordedRequest LocalHttpServer::lastRequest() const
{
    std::lock_guard lock(m_mutex);
    return m_requests.isEmpty() ? RecordedRequest{} : m_requests.last();
}

void LocalHttpServer::clearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

void LocalHttpServer::closeStalled()
{
    // A socket that disconnected earlier may be deleted by now, which leaves its QPointer null.
    // abort() drops the connection at once, without waiting for unsent bytes.
    for (const QPointer<QTcpSocket>& s : std::as_const(m_stalled))
        if (s) s->abort();
    m_stalled.clear();
}

int LocalHttpServer::openConnections() const
{
    int open = 0;
    for (const QPointer<QTcpSocket>& s : m_sockets)
        if (s && s->state() == QAbstractSocket::ConnectedState) ++open;
    return open;
}

void LocalHttpServer::onNewConnection()
{
    // One signal can stand for several waiting connections, so all of them are taken.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        m_sockets.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void LocalHttpServer::onReadable(QTcpSocket* socket)
{
    // TCP may deliver a request in pieces, so bytes not yet parsed stay with the socket as a
    // property between reads.
    QByteArray buffer = socket->property("quiloBuffer").toByteArray() + socket->readAll();
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) break;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed() takes
        // off.
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        RecordedRequest request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        const QByteArray target = first.value(1);
        const qsizetype q = target.indexOf('?');
        // For "/v1/a?x=1" the path is "/v1/a" and the query "x=1".
        request.path = q < 0 ? target : target.left(q);
        request.query = q < 0 ? QByteArray() : target.mid(q + 1);
        // Without a Content-Length header this stays 0 and the request ends at the blank line.
        qint64 length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) continue;
            const Header h{line.left(colon).trimmed(), line.mid(colon + 1).trimmed()};
            request.headers.append(h);
            if (h.first.compare("content-length", Qt::CaseInsensitive) == 0) length = h.second.toLongLong();
        }
        // The body is not complete, so the request stays in the buffer and is parsed again from
        // its start on the next read. With headerEnd at 100 and a length of 20, at least 124 bytes
        // are needed.
        if (buffer.size() < headerEnd + 4 + length) break;
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);
        {
            std::lock_guard lock(m_mutex);
            // Recorded before the answer goes out, so a client that has its reply can count on
            // finding the request here.
            m_requests.append(request);
        }
        respond(socket, request);
    }
    socket->setProperty("quiloBuffer", buffer);
}

void LocalHttpServer::respond(QTcpSocket* socket, const RecordedRequest& request)
{
    ScriptedReply reply;
    {
        // The handler runs with the mutex held, so it must not call methods that lock it, such as
        // enqueue() or requests(): std::mutex is not recursive.
        std::lock_guard lock(m_mutex);
        if (!m_queue.isEmpty())
            reply = m_queue.takeFirst();
        else if (m_handler)
            reply = m_handler(request);
        else
            reply.status = 404;
    }
    if (reply.silent) {
        m_stalled.append(socket);
        return;
    }
    if (reply.raw) {
        socket->write(*reply.raw);
        socket->disconnectFromHost();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const Header& h : reply.headers) head += h.first + ": " + h.second + "\r\n";
    // The full size is announced even when less will be sent, which is how a client notices a cut.
    // With a body of 100 bytes and truncateAfter 10, it is promised 100 and gets 10.
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);

    QByteArray body = reply.body;
    bool closeAfter = true;
    if (reply.truncateAfter >= 0) body = body.left(reply.truncateAfter);
    // With both limits set the smaller one decides the bytes sent, and the connection stays open.
    if (reply.stallAfter >= 0) {
        body = body.left(reply.stallAfter);
        closeAfter = false;
        m_stalled.append(socket);
    }
    if (reply.chunkSize <= 0 || request.method == "HEAD") {
        if (request.method != "HEAD") socket->write(body);
        if (closeAfter) socket->disconnectFromHost();
        return;
    }
    // Trickle the body so that clients see progress between pieces.
    auto offset = std::make_shared<qint64>(0);
    // Owned by the socket, so the timer goes when the socket is deleted.
    auto timer = new QTimer(socket);
    timer->setInterval(1);
    const qint64 chunk = reply.chunkSize;
    QPointer<QTcpSocket> guard(socket);
    connect(timer, &QTimer::timeout, socket, [guard, timer, offset, body, chunk, closeAfter] {
        if (!guard) return;
        // The client went away, or the test closed the connection.
        if (!guard->isOpen() || guard->state() != QAbstractSocket::ConnectedState) {
            timer->stop();
            return;
        }
        // The end is noticed one tick after the last piece: 10 bytes in pieces of 4 are written at
        // offsets 0, 4 and 8, and the fourth tick closes.
        if (*offset >= body.size()) {
            timer->stop();
            if (closeAfter) guard->disconnectFromHost();
            return;
        }
        guard->write(body.mid(*offset, chunk));
        *offset += chunk;
    });
    timer->start();
}

}  // namespace quilo::test
