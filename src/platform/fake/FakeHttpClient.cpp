/*
 * Turns each request into a record owned by the returned transfer, then answers it from a task
 * posted to the run loop. The client and the task keep only weak pointers, so destroying the
 * transfer cancels the answer. While holding, new requests are recorded but not posted until
 * `release`. The canned answer is looked up when the task runs, so one set after the request but
 * before then still counts.
 */
#include "platform/fake/FakeHttpClient.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "core/UniqueFd.h"

namespace nocturo {

struct FakeHttpClient::Pending {
    Request request;
    Done done;
};

class FakeHttpClient::Transfer final : public HttpTransfer {
public:
    explicit Transfer(std::shared_ptr<Pending> pending) : m_pending(std::move(pending)) {}
    ~Transfer() override { m_pending->done = nullptr; }

private:
    std::shared_ptr<Pending> m_pending;
};

std::unique_ptr<HttpTransfer> FakeHttpClient::get(const std::string& url, Seconds timeout,
                                                  std::uint64_t maxBytes, Done done) {
    return start(Request{url, timeout, maxBytes, {}}, std::move(done));
}

std::unique_ptr<HttpTransfer> FakeHttpClient::download(const std::string& url,
                                                       const std::string& path, Seconds timeout,
                                                       std::uint64_t maxBytes, Done done) {
    return start(Request{url, timeout, maxBytes, path}, std::move(done));
}

std::unique_ptr<HttpTransfer> FakeHttpClient::start(Request request, Done done) {
    m_requests.push_back(request);
    auto pending = std::make_shared<Pending>(Pending{std::move(request), std::move(done)});
    m_pending.push_back(pending);
    if (!m_holding)
        deliver(pending);
    return std::make_unique<Transfer>(pending);
}

void FakeHttpClient::release() {
    m_holding = false;
    // Records already answered, or already waiting in the loop, do no harm here, because delivery
    // skips a record whose done is empty.
    for (const auto& weak : m_pending) {
        if (auto pending = weak.lock())
            deliver(pending);
    }
}

int FakeHttpClient::pending() const {
    return static_cast<int>(std::count_if(m_pending.begin(), m_pending.end(), [](const auto& w) {
        auto pending = w.lock();
        return pending && pending->done;
    }));
}

void FakeHttpClient::deliver(const std::shared_ptr<Pending>& transfer) {
    std::weak_ptr<Pending> weak = transfer;
    m_loop->post([this, weak] {
        auto pending = weak.lock();
        if (!pending || !pending->done)
            return;
        // Taken out before the call so the answer is given once, and so a callback that destroys
        // its transfer does not destroy the function it is running in.
        auto done = std::exchange(pending->done, nullptr);
        const Request request = pending->request;
        const auto answer = m_answers.find(request.url);
        if (answer == m_answers.end()) {
            done(HttpError{HttpError::Kind::failed, "Could not connect to server"});
            return;
        }
        HttpResponse response = answer->second;
        // A body of exactly maxBytes passes. With maxBytes 4 and a 6-byte body, a download with
        // status 200 writes 4 bytes and then reports tooLarge.
        const bool tooLarge = response.body.size() > request.maxBytes;
        if (!request.path.empty() && response.status == 200) {
            // O_EXCL makes the download fail when the file already exists, rather than overwrite
            // it.
            noxa::UniqueFd file(::open(request.path.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            const std::size_t written =
                std::min<std::size_t>(response.body.size(), request.maxBytes);
            if (!file ||
                !noxa::writeAll(file.get(), std::string_view(response.body).substr(0, written))) {
                done(HttpError{HttpError::Kind::failed, "Could not write " + request.path});
                return;
            }
        }
        if (tooLarge) {
            done(HttpError{HttpError::Kind::tooLarge, "the body is longer than allowed"});
            return;
        }
        // A download's answer carries no body, whatever the status.
        if (!request.path.empty())
            response.body.clear();
        done(std::move(response));
    });
}

}  // namespace nocturo
