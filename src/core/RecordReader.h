// Reading the records back from the bytes of a file. The file form RecordWriter.h writes is read
// directly, without building a JSON value; any other JSON text is read through its value
// (RecordsJson.h), and both ways read the same record from the same text.
//
//   std::optional<Request> request = decodeRequest(bytes);  // absent: unreadable
//   decodeWrittenRequest(bytes);  // the same, or absent when the bytes are in another layout
#pragma once

#include <optional>
#include <string_view>

#include "core/Records.h"

namespace noxa {

// The request in `bytes`; absent when they are not JSON or not a request (`requestFromJson`).
std::optional<Request> decodeRequest(std::string_view bytes);
// The reply in `bytes`; absent when they are not JSON or not a reply.
std::optional<Reply> decodeReply(std::string_view bytes);
// The state in `bytes`; absent when they are not JSON or not a state.
std::optional<AppState> decodeAppState(std::string_view bytes);

// The request in `bytes` when they are exactly the file form `encode` writes; absent for any
// other layout, key order or escape, even of a request. `decodeRequest` reads such bytes through
// their JSON value.
std::optional<Request> decodeWrittenRequest(std::string_view bytes);
// The reply in `bytes` when they are exactly the file form; absent otherwise.
std::optional<Reply> decodeWrittenReply(std::string_view bytes);
// The state in `bytes` when they are exactly the file form; absent otherwise.
std::optional<AppState> decodeWrittenAppState(std::string_view bytes);

}  // namespace noxa
