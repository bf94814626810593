#pragma once
// The parent's plate list file: plate number to mode.

#include <cstdint>
#include <map>
#include <string>

namespace ovra {

struct PlateEntry {
    std::int32_t color;
    std::int32_t mode;
};

using PlateMap = std::map<std::int32_t, std::int32_t>;  // color -> mode

// Empty when the file does not exist or holds no usable entry. A file that
// exists but cannot be loaded throws Lumo_XmlException.
PlateMap readPlateList(std::u16string path);

}  // namespace ovra
