#pragma once
// What a public JobArea holds: the platform's lock, mapping and view, and
// the folder its names are in. For the library's own sources and the
// project's internal parent library, which gives tests and tools the lock
// itself.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "ovraconv/JobArea.h"
#include "platform/FileMapping.h"
#include "platform/NamedLock.h"
#include "platform/ObjectName.h"

namespace ovraconv {

struct JobArea::Impl {
    std::string uid;
    // The bytes the area was made with; the view may be longer (Windows
    // reports whole pages), and what lies past them is no part of the job.
    std::size_t size;
    ovra::platform::ObjectFolder folder;
    // What the job's worker must find in its environment: the folder of the
    // names, and the registry that a JobFolder chose.
    std::vector<std::string> workerEnvironment;
    std::chrono::milliseconds lockTimeout;
    ovra::platform::NamedLock lock;
    ovra::platform::FileMapping mapping;
    ovra::platform::MappedView view;
    bool removed = false;
};

}  // namespace ovraconv
