#pragma once
// The status codes of the dialogue with the parent, stored in the status word
// as signed 32-bit integers: the public wire header's, under the worker's
// own name for their type. The attachment also raises eOpenError and
// eCreateError as exceptions; those two are never written to the status word.

#include "ovraconv/wire.h"

namespace ovra {

using ESharedMemoryStatus = ovraconv::Status;
using enum ovraconv::Status;

}  // namespace ovra
