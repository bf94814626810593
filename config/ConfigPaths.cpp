#include "config/ConfigPaths.h"

namespace ovra {

std::u16string settingsFilePath(const std::u16string& installDir) {
    return installDir + u"/" + u"/Setting/CDR_Setting.xml";
}

std::u16string plateListFilePath(const std::u16string& installDir) {
    return installDir + u"/" + u"/Setting/BlkList.xml";
}

}  // namespace ovra
