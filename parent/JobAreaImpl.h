#pragma once
// What a public JobArea holds: the platform's lock, mapping and view. For
// the library's own sources and the project's internal parent library,
// which gives tests and tools the lock itself.

#include <string>

#include "ovraconv/JobArea.h"
#include "platform/FileMapping.h"
#include "platform/NamedLock.h"

namespace ovraconv {

struct JobArea::Impl {
    std::string uid;
    ovra::platform::NamedLock lock;
    ovra::platform::FileMapping mapping;
    ovra::platform::MappedView view;
    bool removed = false;
};

}  // namespace ovraconv
