// Reading the records back from the bytes of a file. The file form RecordWriter.h writes is read
// directly, without building a JSON value; any other JSON text is read through its value
// (RecordsJson.h), and both ways read the same record from the same text.
//
//   std::optional<Request> request = decodeRequest(bytes);  // absent: unreadable
#pragma once

#include <optional>
#include <string_view>

#include "Records.h"

namespace noxa {

// The request in `bytes`; absent when they are not JSON or not a request (`requestFromJson`).
std::optional<Request> decodeRequest(std::string_view bytes);
// The reply in `bytes`; absent when they are not JSON or not a reply.
std::optional<Reply> decodeReply(std::string_view bytes);
// The state in `bytes`; absent when they are not JSON or not a state.
std::optional<AppState> decodeAppState(std::string_view bytes);

}  // namespace noxa
