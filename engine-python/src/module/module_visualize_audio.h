// The module function visualize_audio: audio detection results drawn as
// layers over their recordings' mel spectrograms, returned as PNG bytes and
// optionally written under an output directory.
#pragma once

#include <Python.h>

namespace quorvel::python {

extern PyMethodDef visualize_audio_definition;

}  // namespace quorvel::python
