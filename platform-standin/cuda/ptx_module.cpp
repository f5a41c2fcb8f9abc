/*
 * Extracts kernel entries from PTX by plain text search rather than by a full parse. parse_ptx
 * finds each entry directive and hands the text after it to read_entry, which yields a name and a
 * parameter count; one unreadable entry rejects the whole module.
 */
#include "ptx_module.h"

namespace quorvel_standin {
namespace {

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// Reads "<name>(" ... ")" after an ".entry " directive; counts ".param" inside.
std::optional<PtxEntry> read_entry(std::string_view after_directive) {
  std::size_t cursor = 0;
  while (cursor < after_directive.size() && after_directive[cursor] == ' ') ++cursor;
  const std::size_t name_start = cursor;
  while (cursor < after_directive.size() && is_identifier_char(after_directive[cursor])) ++cursor;
  if (cursor == name_start) return std::nullopt;
  PtxEntry entry{std::string(after_directive.substr(name_start, cursor - name_start)), 0};
  const std::size_t open = after_directive.find_first_not_of(" \n\t", cursor);
  // An entry without a parameter list is accepted with a count of zero, whereas an opened list
  // that is never closed is an error.
  if (open == std::string_view::npos || after_directive[open] != '(') return entry;
  const std::size_t close = after_directive.find(')', open);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view parameters = after_directive.substr(open, close - open);
  // The list ends at the first closing parenthesis, so for "(.param .u64 a, .param .u32 b)" the
  // search hits twice and the count is 2.
  for (std::size_t found = parameters.find(".param"); found != std::string_view::npos;
       found = parameters.find(".param", found + 1)) {
    ++entry.parameter_count;
  }
  return entry;
}

}  // namespace

std::optional<PtxModule> parse_ptx(std::string_view ptx) {
  if (ptx.find(".version") == std::string_view::npos) return std::nullopt;
  PtxModule module{
      {}, ptx.find("bar.sync") != std::string_view::npos || ptx.find("barrier.sync") != std::string_view::npos};
  constexpr std::string_view kDirective = ".entry ";
  for (std::size_t found = ptx.find(kDirective); found != std::string_view::npos;
       found = ptx.find(kDirective, found + kDirective.size())) {
    auto entry = read_entry(ptx.substr(found + kDirective.size()));
    if (!entry) return std::nullopt;
    module.entries.push_back(std::move(*entry));
  }
  return module;
}

}  // namespace quorvel_standin
