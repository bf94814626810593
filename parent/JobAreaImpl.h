#pragma once
// What a public JobArea holds: the platform's lock, mapping and view. For
// the library's own sources and the project's internal parent library,
// which gives tests and tools the lock itself.

#include <cstddef>
#include <string>

#include "ovraconv/JobArea.h"
#include "platform/FileMapping.h"
#include "platform/NamedLock.h"

namespace ovraconv {

struct JobArea::Impl {
    std::string uid;
    // The bytes the area was made with; the view may be longer (Windows
    // reports whole pages), and what lies past them is no part of the job.
    std::size_t size;
    ovra::platform::NamedLock lock;
    ovra::platform::FileMapping mapping;
    ovra::platform::MappedView view;
    bool removed = false;
};

}  // namespace ovraconv
