#include "compiled_ptx.h"

#include <functional>
#include <map>
#include <mutex>

#include "quorvel/gpu/cuda/nvrtc.h"
#include "quorvel/lifetime/fork_held_mutex.h"
#include "quorvel/lifetime/immortal.h"

namespace quorvel::cuda {
namespace {

struct CompiledSources {
  ForkHeldMutex mutex;  // held for map operations only
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> ptx_by_source;
};

CompiledSources& compiled_sources() {
  static Immortal<CompiledSources> sources;
  return *sources;
}

std::shared_ptr<const std::string> kept_ptx(std::string_view source) {
  CompiledSources& sources = compiled_sources();
  const std::lock_guard lock(sources.mutex);
  const auto found = sources.ptx_by_source.find(source);
  return found == sources.ptx_by_source.end() ? nullptr : found->second;
}

}  // namespace

Result<std::shared_ptr<const std::string>> compiled_ptx(std::string_view source, std::string_view label) {
  if (auto kept = kept_ptx(source)) return kept;
  // The compile runs outside the lock: it takes seconds, and a thread forking
  // meanwhile must not wait for it. Two threads asking for a new source at
  // once both compile it, one after the other (compiles are serialised per
  // process), and the last one is kept.
  QUORVEL_TRY(std::string ptx, compile_ptx(source, label));
  auto compiled = std::make_shared<const std::string>(std::move(ptx));
  CompiledSources& sources = compiled_sources();
  const std::lock_guard lock(sources.mutex);
  sources.ptx_by_source.insert_or_assign(std::string(source), compiled);
  return compiled;
}

}  // namespace quorvel::cuda
