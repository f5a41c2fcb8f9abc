/*
 * Writes a JSON value as indented text by appending to a string, recursing through arrays and
 * objects. Both go through one bracket writer, which places commas and line breaks and works in
 * blocks so that a stop request can end a long document. An error from any depth is passed
 * straight up, leaving the partial text in the sink.
 */
#include "quorvel/export/json_value.h"

#include <algorithm>
#include <string_view>

#include "quorvel/export/export_entry.h"
#include "quorvel/types/checked_blocks.h"
#include "quorvel/types/json_text.h"

namespace quorvel::exporting {
namespace {

void new_line(std::string& sink, std::size_t depth) {
  sink += '\n';
  // Two spaces per level, so an item at depth 3 is indented by six.
  sink.append(2 * depth, ' ');
}

// The opening bracket, one item per line (`write_item(index)` appends item
// `index` at depth + 1), the closing bracket on a line of its own; "[]" or
// "{}" when there is no item. The items go a checked block at a time.
template <class WriteItem>
Result<void> write_bracketed(std::string& sink, std::size_t depth, std::string_view brackets, std::size_t count,
                             WriteItem write_item) {
  sink += brackets.front();
  if (auto written = for_each_checked_block(count, kEntriesPerStopCheck,
                                            [&](std::size_t first, std::size_t end) -> Result<void> {
                                              for (std::size_t idx = first; idx < end; ++idx) {
                                                // The index runs on across blocks, so the comma is
                                                // left out only before the very first item and not
                                                // at the start of each block.
                                                if (idx > 0) sink += ',';
                                                new_line(sink, depth + 1);
                                                if (auto item = write_item(idx); !item) return item;
                                              }
                                              return ok();
                                            });
      !written) {
    return written;
  }
  // An empty list skips this break, which keeps its brackets together.
  if (count > 0) new_line(sink, depth);
  sink += brackets.back();
  return ok();
}

}  // namespace

Result<void> JsonValue::write(std::string& sink, std::size_t depth) const {
  if (const auto* number = std::get_if<double>(&value_)) {
    sink += json_number(*number);
  } else if (const auto* integer = std::get_if<std::uint64_t>(&value_)) {
    sink += std::to_string(*integer);
  } else if (const auto* text = std::get_if<std::string>(&value_)) {
    sink += json_string(*text);
  } else if (const auto* elements = std::get_if<Array>(&value_)) {
    return write_bracketed(sink, depth, "[]", elements->size(),
                           [&](std::size_t idx) { return (*elements)[idx].write(sink, depth + 1); });
  } else if (const auto* generated = std::get_if<GeneratedArray>(&value_)) {
    // Each element is built, written and dropped before the next, so a large generated array is
    // never held in memory as a whole.
    return write_bracketed(sink, depth, "[]", generated->count,
                           [&](std::size_t idx) { return generated->element(idx).write(sink, depth + 1); });
  } else {
    // Pointers are sorted instead of the members, since this method is const and copying would
    // duplicate whole subtrees. Members given in any order thus come out by key.
    std::vector<const Member*> ordered;
    for (const Member& member : std::get<Object>(value_)) ordered.push_back(&member);
    // std::string compares its characters as unsigned char: byte order.
    std::sort(ordered.begin(), ordered.end(), [](const Member* a, const Member* b) { return a->key < b->key; });
    return write_bracketed(sink, depth, "{}", ordered.size(), [&](std::size_t idx) {
      sink += json_string(ordered[idx]->key);
      sink += ": ";
      return ordered[idx]->value.write(sink, depth + 1);
    });
  }
  return ok();
}

}  // namespace quorvel::exporting
