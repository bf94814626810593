/*
 * Closes the descriptor held, if any, before taking the new one.
 */
#include "platform/UniqueFd.h"

#include <unistd.h>

namespace ovra::platform {

void UniqueFd::reset(int fd) {
    if (m_Fd >= 0) {
        ::close(m_Fd);
    }
    m_Fd = fd;
}

}  // namespace ovra::platform
