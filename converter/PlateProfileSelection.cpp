// Choosing each plate's nozzle profile from the plate list file.

#include <string>

#include "config/ConfigPaths.h"
#include "config/InstallDir.h"
#include "config/PlateList.h"
#include "converter/BandConverter.h"

namespace ovra {
namespace {

// Plate numbers are the mask bits 0 to 13; higher bits are not examined.
constexpr int kPlateNumbers = 14;

}  // namespace

void BandConverter::selectPlateProfiles(std::uint32_t plateMask) {
    const std::u16string installDir = getInstallDir();
    if (installDir.empty()) {
        return;
    }
    const PlateMap plates = readPlateList(plateListFilePath(installDir));

    // One work record for all plates, never reset: a mode served without a
    // table of its own takes whatever the record holds, which is the profile
    // of the previous selected plate, or no nozzle at all for the first.
    PlateProfile work = kNoNozzleProfile;
    for (int plate = 0; plate < kPlateNumbers; ++plate) {
        if ((plateMask & (1u << plate)) == 0) {
            continue;
        }
        const auto entry = plates.find(plate);
        if (entry == plates.end()) {
            continue;
        }
        try {
            getHeadProfile(entry->second, &work);
        } catch (int) {
            continue;
        }
        m_Profiles.push_back(work);
    }
}

}  // namespace ovra
