/*
 * Works out a job's two folders from text and numbers alone, without touching the disk: an
 * absolute folder URI names the parent, and otherwise the printer's own folder below jobsFolder
 * does.
 */
#include "tools/ovraconv-printer/JobPlace.h"

#include <cstdio>

namespace ovra::printer {

namespace {

std::string jobFolderName(int jobId) {
    char name[32];
    std::snprintf(name, sizeof name, "job-%05d", jobId);
    return name;
}

}  // namespace

std::optional<std::filesystem::path> folderOfDeviceUri(const std::string& uri) {
    const std::string scheme = "folder://";
    if (uri.rfind(scheme, 0) != 0) {
        return std::nullopt;
    }
    std::filesystem::path path(uri.substr(scheme.size()));
    if (!path.is_absolute()) {
        return std::nullopt;
    }
    return path.lexically_normal();
}

JobPlace placeOfJob(const std::string& deviceUri, const std::filesystem::path& jobsFolder, int printerId, int jobId) {
    const std::filesystem::path folder =
        folderOfDeviceUri(deviceUri).value_or(jobsFolder / ("printer-" + std::to_string(printerId)));
    const std::string name = jobFolderName(jobId);
    // Job 42 gives .job-00042.partial and job-00042.
    return {folder / ("." + name + ".partial"), folder / name};
}

}  // namespace ovra::printer
