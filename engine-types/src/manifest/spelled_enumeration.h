// A TOML reader for an enumeration that has EnumSpellings: its spellings, in
// declaration order, are the accepted texts.
#pragma once

#include <string_view>
#include <vector>

#include "quorvel/types/manifest/enum_spellings.h"
#include "quorvel/types/manifest/toml_schema.h"

namespace quorvel::toml_schema {

template <class E>
Reader<E> spelled_enumeration(std::string_view enum_name) {
  std::vector<Spelling<E>> spellings;
  for (const EnumEntry<E>& entry : EnumSpellings<E>::entries) spellings.push_back({entry.spelling, entry.value});
  return enumeration<E>(enum_name, std::move(spellings));
}

}  // namespace quorvel::toml_schema
