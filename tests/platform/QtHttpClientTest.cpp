// The Qt HTTP client against a small server on 127.0.0.1 in this process.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <filesystem>
#include <map>
#include <memory>

#include "platform/qt/QtHttpClient.h"
#include "tests/platform/EventLoop.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/UpdateFiles.h"

namespace nocturo {
namespace {

// Delivers events for `ms` milliseconds.
void pump(int ms) {
    // Always runs for the full time, unlike runUntil, and so suits a test that expects nothing to
    // happen.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

using Result = noxa::Result<HttpResponse, HttpError>;

// Answers each request for a path with its canned raw response, then closes the connection. A
// path may instead drip its response, one byte every `dripMs`.
class TinyServer final {
public:
    TinyServer() {
        // Port 0 lets the system pick a free port, so test runs do not collide. url() reads the
        // chosen port from the server.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // One newConnection signal may stand for several waiting connections, so all of them
            // are taken until none is left.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // Each connection keeps its own bytes: a socket's address may be reused by the
                // next connection once the old one is deleted.
                auto request = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                    if (request->contains("\r\n\r\n"))
                        return;  // answered already
                    *request += socket->readAll();
                    // A request may arrive in several pieces. They are collected until the blank
                    // line that ends the head, and only then is it answered. The check at the top
                    // keeps bytes that come later from causing a second answer.
                    if (request->contains("\r\n\r\n"))
                        answer(socket, *request);
                });
                // deleteLater, because the socket is still sending its own signal here and must
                // not be destroyed until that returns.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    [[nodiscard]] std::string url(const std::string& path,
                                  const std::string& host = "127.0.0.1") const {
        return "http://" + host + ":" + std::to_string(m_server.serverPort()) + path;
    }
    void serve(const std::string& path, int status, const std::string& body, bool length = true) {
        std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n";
        // Without a Content-Length the body ends where the connection closes, so the client cannot
        // know the size beforehand and has to count while it reads.
        if (length)
            head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        m_responses[path] = head + "\r\n" + body;
    }
    void redirect(const std::string& path, const std::string& location) {
        m_responses[path] = "HTTP/1.1 302 Found\r\nConnection: close\r\nLocation: " + location +
                            "\r\nContent-Length: 0\r\n\r\n";
    }
    // The head at once, then the body byte by byte.
    void drip(const std::string& path, const std::string& body, int dripMs) {
        serve(path, 200, body);
        m_dripMs[path] = dripMs;
    }
    [[nodiscard]] const std::vector<std::string>& seen() const { return m_seen; }

private:
    void answer(QTcpSocket* socket, const QByteArray& request) {
        // The request line reads "GET /latest.json HTTP/1.1", so the second part between spaces is
        // the path. For a malformed line value(1) gives an empty path instead of failing.
        const std::string path = request.split(' ').value(1).toStdString();
        // Recorded before the lookup, so requests answered with 404 count too. The whole raw head
        // is kept, which lets a test look for a header in it.
        m_seen.push_back(request.toStdString());
        const auto found = m_responses.find(path);
        const std::string response =
            found != m_responses.end()
                ? found->second
                : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        const auto dripping = m_dripMs.find(path);
        if (dripping == m_dripMs.end()) {
            socket->write(QByteArray::fromStdString(response));
            socket->disconnectFromHost();
            return;
        }
        // The 4 is the length of the blank line's "\r\n\r\n", so head is the index of the first
        // body byte. The part before it goes out at once, and the timer carries on from there.
        const std::size_t head = response.find("\r\n\r\n") + 4;
        socket->write(QByteArray::fromStdString(response.substr(0, head)));
        // The timer is a child of the socket and goes with it: when the client gives up and the
        // connection closes, the dripping ends as well.
        auto* timer = new QTimer(socket);
        // The position is shared through a pointer because it has to last from one tick to the
        // next, and a plain copy captured by the lambda could not be changed.
        auto next = std::make_shared<std::size_t>(head);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, response, next] {
            if (*next >= response.size()) {
                timer->stop();
                socket->disconnectFromHost();
                return;
            }
            socket->write(QByteArray(1, response[(*next)++]));
        });
        timer->start(dripping->second);
    }

    QTcpServer m_server;
    std::map<std::string, std::string> m_responses;
    std::map<std::string, int> m_dripMs;
    std::vector<std::string> m_seen;
};

struct QtHttpClientTest : testing::Test {
    TinyServer server;
    QtHttpClient http;
    TempFolder temp;

    Result get(const std::string& path, std::uint64_t maxBytes = 1024,
               noxa::Seconds deadline = noxa::Seconds(5)) {
        std::optional<Result> result;
        // The transfer has to be kept in a variable although nothing reads it: dropping it cancels
        // the request, as the last test shows, and the wait below would then never end.
        auto transfer = http.get(server.url(path), deadline, maxBytes,
                                 [&](Result r) { result = std::move(r); });
        // The callback must not run inside get() itself, so that a caller has the transfer in hand
        // before any answer arrives.
        EXPECT_FALSE(result.has_value());
        EXPECT_TRUE(runUntil([&] { return result.has_value(); }));
        return result.value_or(Result(HttpError{}));
    }

    Result download(const std::string& path, const std::string& file,
                    std::uint64_t maxBytes = 1024) {
        std::optional<Result> result;
        auto transfer = http.download(server.url(path), file, noxa::Seconds(5), maxBytes,
                                      [&](Result r) { result = std::move(r); });
        EXPECT_TRUE(runUntil([&] { return result.has_value(); }));
        return result.value_or(Result(HttpError{}));
    }
};

TEST_F(QtHttpClientTest, GetGivesStatusAndBodyAndAsksTheServerItself) {
    server.serve("/latest.json", 200, R"({"version":"1.5"})");
    server.serve("/gone", 500, "oops");
    EXPECT_EQ(get("/latest.json"), Result(HttpResponse{200, R"({"version":"1.5"})"}));
    EXPECT_EQ(get("/gone"), Result(HttpResponse{500, "oops"}));
    EXPECT_EQ(get("/missing"), Result(HttpResponse{404, ""}));
    ASSERT_FALSE(server.seen().empty());
    EXPECT_NE(server.seen()[0].find("Cache-Control: no-cache"), std::string::npos);
}

TEST_F(QtHttpClientTest, BodiesPastTheBoundAreRefused) {
    // All three are fetched with the bound of 1024 bytes. "/big" announces its 2000 bytes,
    // "/big-unannounced" shows its size only as the bytes come in, and "/exact" shows that a body
    // of just 1024 still passes.
    server.serve("/big", 200, std::string(2000, 'x'));
    server.serve("/big-unannounced", 200, std::string(2000, 'x'), false);
    server.serve("/exact", 200, std::string(1024, 'x'));
    EXPECT_EQ(get("/big").error().kind, HttpError::Kind::tooLarge);
    EXPECT_EQ(get("/big-unannounced").error().kind, HttpError::Kind::tooLarge);
    EXPECT_EQ(get("/exact")->body.size(), 1024u);
}

TEST_F(QtHttpClientTest, AServerThatDripsIsGivenUpOnAtTheDeadline) {
    // 40 bytes at 50 ms each: two seconds, though never a pause near the deadline.
    server.drip("/latest.json", std::string(40, 'x'), 50);
    const Result result = get("/latest.json", 1024, noxa::Seconds(0.5));
    ASSERT_FALSE(result.ok());
    // The message gives the deadline in whole seconds, so the 0.5 s asked for appears as 1 s.
    EXPECT_EQ(result.error(), (HttpError{HttpError::Kind::failed, "no whole answer within 1 s"}));

    const std::string file = temp.path() + "/Nocturo.zip";
    std::optional<Result> download;
    // Calls the client directly because the fixture's download() has a fixed deadline of 5
    // seconds, which the two seconds of dripping would never reach. The local variable hides that
    // method here.
    auto transfer = http.download(server.url("/latest.json"), file, noxa::Seconds(0.5), 1024,
                                  [&](Result r) { download = std::move(r); });
    ASSERT_TRUE(runUntil([&] { return download.has_value(); }));
    EXPECT_EQ(download->error().kind, HttpError::Kind::failed);
}

TEST_F(QtHttpClientTest, RedirectsAreFollowedOnlyToTheSameServer) {
    server.serve("/latest.json", 200, R"({"version":"1.5"})");
    server.redirect("/moved", server.url("/latest.json"));
    server.redirect("/relative", "/latest.json");
    EXPECT_EQ(get("/moved"), Result(HttpResponse{200, R"({"version":"1.5"})"}));
    EXPECT_EQ(get("/relative"), Result(HttpResponse{200, R"({"version":"1.5"})"}));

    struct Case {
        const char* what;
        std::string location;
    };
    const Case cases[] = {
        {"another host name", server.url("/latest.json", "localhost")},
        {"another port", "http://127.0.0.1:1/latest.json"},
        {"another scheme", "https://127.0.0.1:" + server.url("").substr(17) + "/latest.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.redirect("/away", c.location);
        // Earlier requests stay in seen(), so the count is taken afresh for each case. One more is
        // the request for "/away" itself.
        const std::size_t asked = server.seen().size();
        const Result result = get("/away");
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, HttpError::Kind::failed);
        EXPECT_EQ(server.seen().size(), asked + 1);  // the redirect was not followed here
    }
}

TEST_F(QtHttpClientTest, NoServerFails) {
    std::optional<Result> result;
    // Relies on nothing listening on port 1 of this machine, so the failure comes from the
    // connection and not from an answer.
    auto transfer = http.get("http://127.0.0.1:1/latest.json", noxa::Seconds(5), 1024,
                             [&](Result r) { result = std::move(r); });
    ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().kind, HttpError::Kind::failed);
}

TEST_F(QtHttpClientTest, DownloadWritesOnlyAGoodBodyWithinTheBound) {
    server.serve("/Nocturo.zip", 200, "PK archive bytes");
    server.serve("/big.zip", 200, std::string(2000, 'x'), false);
    const std::string file = temp.path() + "/Nocturo.zip";
    // The body in the result is empty because the bytes went into the file. A 404 is likewise a
    // result with its status and not an error, but it must not leave a file behind.
    EXPECT_EQ(download("/Nocturo.zip", file), Result(HttpResponse{200, ""}));
    EXPECT_EQ(test::readFile(file), "PK archive bytes");

    const std::string missing = temp.path() + "/missing.zip";
    EXPECT_EQ(download("/missing.zip", missing), Result(HttpResponse{404, ""}));
    EXPECT_FALSE(std::filesystem::exists(missing));

    const std::string big = temp.path() + "/big.zip";
    EXPECT_EQ(download("/big.zip", big).error().kind, HttpError::Kind::tooLarge);
    // The size is not announced, so writing has begun by the time the bound is passed. The file
    // may stay, but with no more than 1024 bytes. file_size throws if there is no file at all.
    EXPECT_LE(std::filesystem::file_size(big), 1024u);

    // The file must be new: an existing one (or a link in its place) is never written.
    EXPECT_EQ(download("/Nocturo.zip", file).error().kind, HttpError::Kind::failed);
}

TEST_F(QtHttpClientTest, DroppingTheTransferCancelsIt) {
    server.serve("/latest.json", 200, "{}");
    bool answered = false;
    auto transfer = http.get(server.url("/latest.json"), noxa::Seconds(5), 1024,
                             [&](const Result&) { answered = true; });
    // Drops the transfer before the event loop has run, then gives the server time to answer. Any
    // call of the callback after this would set the flag.
    transfer.reset();
    pump(300);
    EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace nocturo
