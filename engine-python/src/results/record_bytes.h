// The records behind the result classes as bytes and back, so that result
// objects pickle whole (hidden fields included) and a forked worker's results
// reach its parent. The layout is this build's own: bytes are read back by
// the same module that wrote them, never stored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::python {

// The record's fields, in declaration order. Defined for the native record
// of every result class (EmbedResult's is the native EmbedResult).
template <class Record>
std::string record_bytes(const Record& record);

// The record `record_bytes` wrote; none when the bytes are not one whole
// record of this type.
template <class Record>
std::optional<Record> record_from_bytes(std::string_view bytes);

}  // namespace quorvel::python
