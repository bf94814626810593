// The folder device, folder:///path: each job's files (heads.bin, job.json,
// preview.png, plates.png, passes.png) in a folder job-NNNNN of its own
// below the device's folder, put there whole once the job is done. The job
// writes its files itself; nothing goes through the device's write call.

#include <cstring>
#include <system_error>

#include "platform/PrivateFolder.h"
#include "tools/ovraconv-printer/App.h"
#include "tools/ovraconv-printer/PrintingJob.h"

namespace ovra::printer {

namespace {

bool openFolder(pappl_device_t* device, const char* uri, const char*) {
    const auto folder = folderOfDeviceUri(uri != nullptr ? uri : "");
    if (!folder) {
        papplDeviceError(device, "A folder device is folder:///absolute/path, not %s.", uri != nullptr ? uri : "");
        return false;
    }
    if (const std::error_code error = platform::makePrivateFolder(*folder)) {
        papplDeviceError(device, "Cannot make the private folder %s: %s", folder->c_str(), error.message().c_str());
        return false;
    }
    return true;
}

void closeFolder(pappl_device_t*) {}

ssize_t readNothing(pappl_device_t*, void*, size_t) { return 0; }

ssize_t refuseWrite(pappl_device_t* device, const void*, size_t) {
    papplDeviceError(device, "A folder device takes the files of a job, not a stream.");
    return -1;
}

pappl_preason_t folderStatus(pappl_device_t*) { return PAPPL_PREASON_NONE; }

char* folderId(pappl_device_t*, char* buffer, size_t size) {
    std::strncpy(buffer, "MFG:OvraConv;MDL:1328-nozzle head;CMD:PWGRaster;", size - 1);
    buffer[size - 1] = '\0';
    return buffer;
}

}  // namespace

void addFolderDevice() {
    // PAPPL adds its own schemes (socket, file, usb) only to an empty list:
    // asking after one first has them there before this one.
    papplDeviceIsSupported("socket://localhost");
    papplDeviceAddScheme("folder", PAPPL_DEVTYPE_CUSTOM_LOCAL, nullptr, openFolder, closeFolder, readNothing,
                         refuseWrite, folderStatus, folderId);
}

}  // namespace ovra::printer
