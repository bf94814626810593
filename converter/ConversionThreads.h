#pragma once
// How many threads the worker converts a pass on.
//
// By default the smaller of 8 and the processors the process may run on:
// a pass is bound by memory bandwidth well before eight cores, and a print
// server runs other work beside its workers. The environment variable
// OVRACONV_THREADS sets the count instead: a whole number from 1 to 64
// (1 converts on the worker's main thread alone, with no thread of its own).
// Any other value is ignored.

#include <optional>
#include <string>

namespace ovra {

inline constexpr int kDefaultMostConversionThreads = 8;
inline constexpr int kMostConversionThreads = 64;

// The count for the setting `setting` (the variable's value, nothing when
// it is not set) on `processors` usable processors.
int conversionThreadCount(const std::optional<std::string>& setting, unsigned processors);

// The count for this process: its environment and its processors.
int conversionThreads();

}  // namespace ovra
