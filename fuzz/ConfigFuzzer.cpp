// Feeds the configuration readers random file contents: they either read
// the file or throw the XML layer's exception, and never open anything else.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <xercesc/util/PlatformUtils.hpp>

#include "config/PlateList.h"
#include "config/Settings.h"
#include "platform/Environment.h"
#include "platform/Paths.h"
#include "xml/XmlException.h"

// One use of the XML library for the whole run, so each document's own
// start and end of use only count up and down instead of setting the
// library up anew for every input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    xercesc::XMLPlatformUtils::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = [] {
        const auto dir = ovra::platform::makeTemporaryFolder("ovrafuzz-xml-");
        if (!dir) {
            std::abort();
        }
        return *dir + "/config.xml";
    }();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::u16string widePath = ovra::platform::toUtf16(path);
    try {
        ovra::readDebugFlag(widePath);
    } catch (const ovra::Lumo_XmlException&) {
    }
    try {
        (void)ovra::readPlateList(widePath);
    } catch (const ovra::Lumo_XmlException&) {
    }
    return 0;
}
