// What a program printed before the engine writes to the same open file: the
// engine's bytes go straight to the descriptor, while Python's sys.stdout
// and sys.stderr may still hold the program's earlier text in their buffers.
#pragma once

namespace quorvel::python {

// Flushes sys.stdout and sys.stderr where they write to the file open as
// `descriptor` of this process (their fileno() is it, or a descriptor of the
// same file), so that the program's earlier prints reach it first. A stream
// without a descriptor (None, io.StringIO, one whose fileno() fails) is left
// alone. Needs the lock; false with the Python error a flush raised.
bool flush_standard_streams_writing_to(int descriptor);

}  // namespace quorvel::python
