#include "platform/ChildProcess.h"

#include <utility>

// How a child is handed on and let go is the same on every system: a child
// still running when its owner goes is killed and waited for, in the
// system's own way (killAndWait).

namespace ovra::platform {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_Id(std::exchange(other.m_Id, -1)),
      m_Handle(std::move(other.m_Handle)),
      m_ExitStatus(std::exchange(other.m_ExitStatus, std::nullopt)),
      m_PeakMemory(std::exchange(other.m_PeakMemory, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        killAndWait();
        m_Id = std::exchange(other.m_Id, -1);
        m_Handle = std::move(other.m_Handle);
        m_ExitStatus = std::exchange(other.m_ExitStatus, std::nullopt);
        m_PeakMemory = std::exchange(other.m_PeakMemory, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() { killAndWait(); }

}  // namespace ovra::platform
