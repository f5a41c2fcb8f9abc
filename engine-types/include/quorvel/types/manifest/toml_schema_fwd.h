// Forward declaration of the record schemas, so that record headers can name
// their typed-reading schema without pulling in the TOML parser.
#pragma once

namespace quorvel::toml_schema {

template <class R>
struct RecordSchema;

}  // namespace quorvel::toml_schema
