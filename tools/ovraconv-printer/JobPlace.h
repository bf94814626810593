#pragma once
// Where a printed job's files go, from the printer's device and the job's
// number alone.

#include <filesystem>
#include <optional>
#include <string>

namespace ovra::printer {

// Where a job's files go: written into a private folder of their own
// beside their final place, and renamed there once whole.
struct JobPlace {
    std::filesystem::path partial;
    std::filesystem::path final;
};
// The folder of a `folder:///path` device URI; nothing for another URI.
std::optional<std::filesystem::path> folderOfDeviceUri(const std::string& uri);
// The place of job `jobId`: in the device's folder for a folder device,
// else below `jobsFolder` for the printer. Named by the job's number alone:
// nothing a client sends takes part in a path.
JobPlace placeOfJob(const std::string& deviceUri, const std::filesystem::path& jobsFolder, int printerId, int jobId);

}  // namespace ovra::printer
