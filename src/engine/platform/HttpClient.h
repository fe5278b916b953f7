// Fetching from the update server over HTTP(S): a small body into memory, or a large one into a
// file. Never from a cache, with TLS peers verified; answers come on the main thread.
//
//   auto transfer = http.get(url, Seconds(15), 64 * 1024, [](auto result) { ... });
//   transfer.reset();   // cancels it: `done` will not run
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/Result.h"
#include "core/Time.h"

namespace nocturo {

// Why a transfer gave no response: no connection, a timeout, a TLS or protocol failure
// (`failed`), or a body longer than the caller allowed (`tooLarge`).
struct HttpError {
    enum class Kind { failed, tooLarge };
    Kind kind = Kind::failed;
    std::string detail;  // the platform's description, for the log

    bool operator==(const HttpError&) const = default;
};

struct HttpResponse {
    int status = 0;
    std::string body;  // empty for a download, whose body is in its file

    bool operator==(const HttpResponse&) const = default;
};

// A transfer in flight. Destroying it cancels the transfer; `done` then never runs. It may be
// destroyed from inside its own `done`.
class HttpTransfer {
public:
    virtual ~HttpTransfer() = default;
};

class HttpClient {
public:
    using Done = std::function<void(noxa::Result<HttpResponse, HttpError>)>;

    virtual ~HttpClient() = default;

    // GETs `url`, asking the server itself (no cache), giving up (`failed`) when the whole
    // answer has not come within `timeout` or the server redirects to another scheme, host or
    // port. A body beyond `maxBytes` fails with `tooLarge`. `done` runs once, on the main
    // thread, never from inside this call.
    [[nodiscard]] virtual std::unique_ptr<HttpTransfer> get(const std::string& url,
                                                            noxa::Seconds timeout,
                                                            std::uint64_t maxBytes, Done done) = 0;

    // The same GET, with a status-200 body written to a new file at `path` (which must not
    // exist; nothing past `maxBytes` is ever written). Another status writes nothing and is
    // given as it is; on failure the file may hold part of the body.
    [[nodiscard]] virtual std::unique_ptr<HttpTransfer> download(const std::string& url,
                                                                 const std::string& path,
                                                                 noxa::Seconds timeout,
                                                                 std::uint64_t maxBytes,
                                                                 Done done) = 0;
};

}  // namespace nocturo
