#pragma once
// The names of the kernel objects of a job (its lock, mapping and end event),
// and where they live.

#include <string>
#include <string_view>
#include <vector>

namespace ovra::platform {

// Where the named objects of a job live. On Linux a folder, taken once: a
// job keeps the folder it was made in, whatever the process's environment
// says later and whatever other threads do with it. On Windows the
// session's namespace, which has no place to choose (the path is empty).
class ObjectFolder {
public:
    // The folder of this process's objects now: $OVRACONV_OBJECT_DIR when set
    // and not empty, otherwise /dev/shm (Linux).
    static ObjectFolder current();
    // A folder of the caller's choice (Linux; on Windows the namespace).
    static ObjectFolder at(std::string path);

    // The folder; empty on Windows.
    const std::string& path() const { return m_Path; }
    // What a process started for a job must find in its environment to see
    // the job's objects where this folder has them: "OVRACONV_OBJECT_DIR=..."
    // on Linux, nothing on Windows.
    std::vector<std::string> environment() const;

private:
    explicit ObjectFolder(std::string path) : m_Path(std::move(path)) {}
    std::string m_Path;
};

// Where the named objects of jobs live, in words for messages: the object
// folder on Linux, the session's namespace on Windows.
std::string objectNamespace(const ObjectFolder& folder = ObjectFolder::current());

// The environment variable that moves the named objects of a process, and
// of the processes it starts, into a folder of its choice; empty where
// named objects are no files (Windows).
std::string_view objectFolderVariable();

// For the parent, once the worker has ended: removes what keeps the name of
// an object after its last user has let it go (its file on Linux; nothing
// on Windows, where a name goes with its last handle).
void removeObjectName(std::string_view name, const ObjectFolder& folder = ObjectFolder::current());

}  // namespace ovra::platform
