// Every runner class a loaded model can hold, complete. The load and the
// request paths include this one header, so a new runner kind is registered
// here (its header) and in LoadedModelInner (its alternative, in kind order);
// a kind without its runner class does not compile.
#pragma once

#include "quorvel/gpu/engine/loaded_model.h"
#include "quorvel/gpu/models/audio/audio_event_model.h"
#include "quorvel/gpu/models/audio/audio_model.h"
#include "quorvel/gpu/models/audio/raw_audio_model.h"
#include "quorvel/gpu/models/classifier.h"
#include "quorvel/gpu/models/encoder.h"
#include "quorvel/gpu/models/runner_entries.h"
#include "quorvel/gpu/models/tiled.h"
#include "quorvel/gpu/models/yolo.h"
