#pragma once
// Byte layout of the shared job area: the header struct, its offsets and
// the data region's start are those of the public wire header, which the
// parents compile too.

#include <cstddef>

#include "ovraconv/wire.h"

namespace ovra {

using JobHeader = ::OvcJobHeader;

inline constexpr std::size_t kDataRegionOffset = ovraconv::kDataRegionOffset;

}  // namespace ovra
