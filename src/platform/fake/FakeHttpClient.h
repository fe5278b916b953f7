// An HTTP client with canned answers, delivered through the run loop as a real one would.
//
//   FakeHttpClient http(loop);
//   http.answer("https://u.example/latest.json", 200, R"({"version":"1.5"})");
//   http.fail("https://u.example/Nocturo.zip");        // no connection
//   ... loop.drain();                                   // the answers arrive
//   http.requests();                                    // every URL asked for, in order
//
// A download writes the canned body into its file, as far as the bound allows. A URL with no
// answer fails like an unreachable server.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/platform/HttpClient.h"
#include "engine/platform/RunLoop.h"

namespace nocturo {

class FakeHttpClient final : public HttpClient {
public:
    struct Request {
        std::string url;
        Seconds timeout;
        std::uint64_t maxBytes;
        std::string path;  // empty for `get`
    };

    explicit FakeHttpClient(RunLoop& loop) : m_loop(&loop) {}

    void answer(const std::string& url, int status, std::string body) {
        m_answers[url] = HttpResponse{status, std::move(body)};
    }
    void fail(const std::string& url) { m_answers.erase(url); }
    // Holds back every answer until `release()`.
    void hold() { m_holding = true; }
    void release();

    [[nodiscard]] const std::vector<Request>& requests() const { return m_requests; }
    // Transfers started and not yet answered or cancelled.
    [[nodiscard]] int pending() const;

    std::unique_ptr<HttpTransfer> get(const std::string& url, Seconds timeout,
                                      std::uint64_t maxBytes, Done done) override;
    std::unique_ptr<HttpTransfer> download(const std::string& url, const std::string& path,
                                           Seconds timeout, std::uint64_t maxBytes,
                                           Done done) override;

private:
    struct Pending;
    class Transfer;

    std::unique_ptr<HttpTransfer> start(Request request, Done done);
    void deliver(const std::shared_ptr<Pending>& pending);

    RunLoop* m_loop;
    std::map<std::string, HttpResponse> m_answers;
    std::vector<Request> m_requests;
    std::vector<std::weak_ptr<Pending>> m_pending;
    bool m_holding = false;
};

}  // namespace nocturo
