/*
 * Starts a GET and wraps its reply in a transfer object that gathers the body in memory or writes
 * it to a new file, then calls `done` with a response or an error. The reply's signals drive it:
 * headers() may open the file, read() takes each chunk, finished() collects the rest and reports.
 * A broken limit, a file error or the deadline goes through fail(), which records the error and
 * aborts the reply, so finished() is the one place that calls `done`. Destroying the transfer
 * first cancels it without that call.
 */
#include "platform/qt/QtHttpClient.h"

#include <fcntl.h>
#include <unistd.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/UniqueFd.h"

namespace nocturo {
namespace {

// One request and where its body goes. Owned by the `HttpTransfer` handed to the caller; the
// reply is deleted with it.
class QtTransfer final : public HttpTransfer {
public:
    QtTransfer(QNetworkReply* reply, std::string path, noxa::Seconds deadline,
               std::uint64_t maxBytes, HttpClient::Done done)
        : m_reply(reply), m_path(std::move(path)), m_maxBytes(maxBytes), m_done(std::move(done)) {
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this] { headers(); });
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [this] { read(); });
        QObject::connect(reply, &QNetworkReply::finished, reply, [this] { finished(); });
        // The whole request, redirects and a slow body included, not only a pause in it.
        m_deadline.setSingleShot(true);
        m_deadline.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_deadline, &QTimer::timeout, reply, [this, deadline] {
            fail(
                {HttpError::Kind::failed,
                 "no whole answer within " + std::to_string(std::lround(deadline.count())) + " s"});
        });
        // Rounded up, so a tiny positive deadline does not become a zero timer: 0.0004 s gives 1
        // ms, 1.5 s gives 1500 ms.
        m_deadline.start(static_cast<int>(std::ceil(deadline.count() * 1000)));
    }

    ~QtTransfer() override {
        // The pointer is null when the manager, which owns its replies, was destroyed first.
        // abort() emits finished(), so the signals are cut beforehand to keep `done` from running.
        // deleteLater() is used because this may run inside one of the reply's own signals.
        if (m_reply) {
            m_reply->disconnect();
            m_reply->abort();
            m_reply->deleteLater();
        }
    }

private:
    [[nodiscard]] int status() const {
        return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
    [[nodiscard]] bool toFile() const { return !m_path.empty(); }

    // A download writes only a 200 body, into a file it creates; a declared length beyond the
    // bound ends it before anything is written.
    void headers() {
        if (m_failure)
            return;
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toULongLong() > m_maxBytes) {
            fail({HttpError::Kind::tooLarge, "the body is longer than allowed"});
            return;
        }
        // This can run several times in a transfer, from the signal, read() and finished(); an
        // open file is kept, as O_EXCL would refuse to create it again.
        if (!toFile() || m_file || status() != 200)
            return;
        m_file.reset(
            ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!m_file)
            fail({HttpError::Kind::failed, m_path + ": " + std::strerror(errno)});
    }

    void read() {
        if (m_failure)
            return;
        const QByteArray chunk = m_reply->readAll();
        // Covers answers that declare no length, and comes before the chunk is kept: with a bound
        // of 100 and 95 received, 5 more bytes pass and 6 fail.
        if (m_received + static_cast<std::uint64_t>(chunk.size()) > m_maxBytes) {
            fail({HttpError::Kind::tooLarge, "the body is longer than allowed"});
            return;
        }
        m_received += static_cast<std::uint64_t>(chunk.size());
        if (!toFile()) {
            m_body.append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
            return;
        }
        if (status() != 200)
            return;  // an error page is not kept
        headers();
        if (m_file && !noxa::writeAll(m_file.get(),
                                      std::string_view(chunk.constData(),
                                                       static_cast<std::size_t>(chunk.size())))) {
            fail({HttpError::Kind::failed, m_path + ": " + std::strerror(errno)});
        }
    }

    // Ends the transfer at once with `error`; `finished` then reports it.
    void fail(HttpError error) {
        // Set before abort(), which emits finished() before it returns: finished() then skips the
        // last read and reports this error. On a reply that has already finished, abort() does
        // nothing and the running finished() goes on to report it.
        m_failure = std::move(error);
        m_reply->abort();
    }

    void finished() {
        // Takes what is still buffered; this can itself fail, so m_failure is tested again at the
        // steps below.
        if (!m_failure)
            read();
        m_deadline.stop();
        if (!m_failure && m_reply->error() == QNetworkReply::InsecureRedirectError)
            m_failure = HttpError{HttpError::Kind::failed, "redirected to another server"};
        // A 404 also sets an error on the reply but carries a status, so it reaches `done` as a
        // response; without a status there was no HTTP answer.
        if (!m_failure && m_reply->error() != QNetworkReply::NoError &&
            !m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            m_failure = HttpError{HttpError::Kind::failed, m_reply->errorString().toStdString()};
        }
        if (!m_failure && toFile() && status() == 200) {
            headers();  // an empty body still makes its file
            if (m_file && !m_file.close())
                m_failure =
                    HttpError{HttpError::Kind::failed, m_path + ": " + std::strerror(errno)};
        }
        // Moved to a local, so it runs once at most and outlives this object if the callback
        // destroys it.
        auto done = std::exchange(m_done, nullptr);
        if (!done)
            return;
        // `done` may destroy this transfer; nothing here is touched after it.
        if (m_failure) {
            done(*m_failure);
        } else {
            done(HttpResponse{status(), std::move(m_body)});
        }
    }

    QPointer<QNetworkReply> m_reply;
    std::string m_path;
    std::uint64_t m_maxBytes;
    HttpClient::Done m_done;
    std::optional<HttpError> m_failure;
    std::uint64_t m_received = 0;
    std::string m_body;
    noxa::UniqueFd m_file;
    QTimer m_deadline;
};

}  // namespace

QtHttpClient::QtHttpClient() : m_manager(std::make_unique<QNetworkAccessManager>()) {}

QtHttpClient::~QtHttpClient() = default;

std::unique_ptr<HttpTransfer> QtHttpClient::get(const std::string& url, noxa::Seconds timeout,
                                                std::uint64_t maxBytes, Done done) {
    // The empty path is what makes the transfer keep the body in memory.
    return start(url, {}, timeout, maxBytes, std::move(done));
}

std::unique_ptr<HttpTransfer> QtHttpClient::download(const std::string& url,
                                                     const std::string& path, noxa::Seconds timeout,
                                                     std::uint64_t maxBytes, Done done) {
    return start(url, path, timeout, maxBytes, std::move(done));
}

std::unique_ptr<HttpTransfer> QtHttpClient::start(const std::string& url, std::string path,
                                                  noxa::Seconds timeout, std::uint64_t maxBytes,
                                                  Done done) {
    QNetworkRequest request(QUrl(QString::fromStdString(url), QUrl::StrictMode));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader("Cache-Control", "no-cache");
    // Only the server that was asked may answer: a redirect elsewhere (another host, port or
    // scheme) ends the transfer.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    // The reply emits its signals from the event loop, so connecting them after get() misses none.
    QNetworkReply* reply = m_manager->get(request);
    return std::make_unique<QtTransfer>(reply, std::move(path), timeout, maxBytes, std::move(done));
}

}  // namespace nocturo
