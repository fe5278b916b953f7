// HTTP(S) transfers on QNetworkAccessManager, on the main thread: no cache in either direction,
// TLS peers verified (Qt's default), and at most as many body bytes as the caller allows.
//
//   QtHttpClient http;
//   auto transfer = http.get("https://example.org/latest.json", Seconds(15), 65536,
//                            [](auto result) { ... });
//
// The timeout is the whole request's deadline: a server that sends its answer a byte at a time
// is given up on when it passes. Redirects are followed only on the same scheme, host and port.
#pragma once

#include <memory>

#include "engine/platform/HttpClient.h"

class QNetworkAccessManager;

namespace nocturo {

class QtHttpClient final : public HttpClient {
public:
    // Needs a QCoreApplication on the calling thread, the main thread.
    QtHttpClient();
    // Transfers still running are aborted; their `done` does not run.
    ~QtHttpClient() override;

    std::unique_ptr<HttpTransfer> get(const std::string& url, noxa::Seconds timeout,
                                      std::uint64_t maxBytes, Done done) override;
    std::unique_ptr<HttpTransfer> download(const std::string& url, const std::string& path,
                                           noxa::Seconds timeout, std::uint64_t maxBytes,
                                           Done done) override;

private:
    std::unique_ptr<HttpTransfer> start(const std::string& url, std::string path,
                                        noxa::Seconds timeout, std::uint64_t maxBytes, Done done);

    std::unique_ptr<QNetworkAccessManager> m_manager;
};

}  // namespace nocturo
