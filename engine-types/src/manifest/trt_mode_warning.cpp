/*
 * Reads mode and enabled straight from the parsed TOML table and logs a warning when they
 * disagree. It changes nothing and reports no error to its caller: a missing key, a wrong type or
 * an unknown mode spelling ends the check early.
 */
#include "trt_mode_warning.h"

#include <optional>
#include <string>

#include "quorvel/types/logging.h"
#include "quorvel/types/manifest/trt_config.h"

namespace quorvel {

void warn_on_trt_mode_contradiction(const toml::table& root) {
  const toml::table* inference = root["inference"].as_table();
  if (inference == nullptr) return;
  const toml::table* trt = (*inference)["trt"].as_table();
  if (trt == nullptr) return;
  const toml::value<std::string>* mode_text = (*trt)["mode"].as_string();
  if (mode_text == nullptr) return;
  const std::optional<TrtMode> mode = from_spelling<TrtMode>(mode_text->get());
  if (!mode) return;
  const toml::value<bool>* enabled = (*trt)["enabled"].as_boolean();
  // An absent enabled cannot contradict anything, so a default value never causes the warning.
  if (enabled == nullptr) return;
  // Each mode other than Off counts as on, so Off with enabled=true warns while Off with
  // enabled=false does not.
  const bool mode_on = *mode != TrtMode::Off;
  if (mode_on == enabled->get()) return;
  log_event(LogLevel::Warn, "quorvel_engine_types::manifest",
            "inference.trt.mode contradicts legacy inference.trt.enabled; using mode",
            {{"mode", std::string(debug_name(*mode))}, {"enabled", enabled->get() ? "true" : "false"}});
}

}  // namespace quorvel
