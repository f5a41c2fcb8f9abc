/*
 * Reads the embedding window from the environment, where unusable text falls back to the default
 * instead of raising an error.
 */
#include "engine/embed_window.h"

#include <cstdlib>
#include <limits>

#include <Python.h>

namespace quorvel::python {
namespace {

bool is_valid_utf8(std::string_view text) {
  // Decoding through CPython keeps one definition of validity.
  PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
  if (decoded == nullptr) {
    // The failed decode leaves a Python error set, which must not stay pending once the default is
    // used.
    PyErr_Clear();
    return false;
  }
  Py_DecRef(decoded);
  return true;
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kWhitespace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kWhitespace);
  // Text of whitespace alone becomes empty, which parse_count refuses.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhitespace) - first + 1);
}

std::optional<std::size_t> parse_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    const auto digit_value = static_cast<std::size_t>(digit - '0');
    // Tested before multiplying, so value cannot wrap. With a 64-bit size_t, 1844674407370955161
    // may take a final 5, which gives the maximum, but not a 6.
    if (value > (std::numeric_limits<std::size_t>::max() - digit_value) / 10) return std::nullopt;
    value = value * 10 + digit_value;
  }
  return value;
}

}  // namespace

std::size_t embed_window_from(std::optional<std::string_view> text) {
  if (!text || !is_valid_utf8(*text)) return kDefaultEmbedWindow;
  const std::optional<std::size_t> parsed = parse_count(trimmed(*text));
  // "0" parses as a number, so it needs its own test to reach the default.
  return parsed && *parsed > 0 ? *parsed : kDefaultEmbedWindow;
}

std::size_t embed_window() {
  const char* text = std::getenv("QUORVEL_ENGINE_EMBED_WINDOW");
  return embed_window_from(text == nullptr ? std::nullopt : std::optional<std::string_view>(text));
}

}  // namespace quorvel::python
