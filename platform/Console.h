#pragma once
// The terminal a program's messages go to.

namespace ovra::platform {

// Standard error is a terminal that a progress line can be drawn on, with
// the escape sequences that rewrite a line: a terminal on Linux; on
// Windows a console, which this call sets to take those sequences. False
// for a file or a pipe.
bool standardErrorIsTerminal();

}  // namespace ovra::platform
