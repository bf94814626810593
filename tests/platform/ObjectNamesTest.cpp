// Which names name an object, where the objects live, and that no descriptor
// of an object leaks into a program the process starts.

#include "platform/posix/ObjectNames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/Event.h"
#include "platform/FileMapping.h"
#include "platform/NamedLock.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "tests/platform/ObjectDirTest.h"

namespace ovra::platform {
namespace {

namespace fs = std::filesystem;

// Checks how object names map to paths in the object directory, and how locks, mappings and events
// opened by name treat bad names and planted entries. The kKinds table holds one opener per kind,
// so the same names and plants run through all three. Tests on ObjectNameTest work in the
// fixture's temporary folder, where they first place files, links or FIFOs and then open objects
// by name. The last test holds one object of each sort open at once and checks the close-on-exec
// flag of their descriptors.
TEST(ObjectDirectoryTest, IsTheVariableWhenSetAndNotEmptyElseDevShm) {
    {
        test::ScopedEnv dir("OVRACONV_OBJECT_DIR", "/some/where");
        EXPECT_EQ(posix::objectDirectory(), "/some/where");
        EXPECT_EQ(posix::objectPath("OvraConv_42"), "/some/where/OvraConv_42");
    }
    {
        test::ScopedEnv dir("OVRACONV_OBJECT_DIR", "");
        // Removed while the guard is still in scope, so one block covers both the empty and the
        // missing variable.
        EXPECT_EQ(posix::objectDirectory(), "/dev/shm");
        ::unsetenv("OVRACONV_OBJECT_DIR");
        EXPECT_EQ(posix::objectDirectory(), "/dev/shm");
        EXPECT_EQ(posix::objectPath("OvraConvMem_42"), "/dev/shm/OvraConvMem_42");
    }
}

// Each kind of object, opened or created by name; true when it exists afterwards.
struct ObjectKind {
    const char* kind;
    // Hands back only whether the open succeeded; the opened object is a temporary that is
    // destroyed before the call returns.
    std::function<bool(const std::string&)> openByName;
};

// Lock and event are created when missing, but a mapping is only opened, so a test that expects a
// mapping must write its file first.
const ObjectKind kKinds[] = {
    {"lock", [](const std::string& n) { return static_cast<bool>(NamedLock::createOrOpen(n)); }},
    {"mapping", [](const std::string& n) { return static_cast<bool>(FileMapping::open(n)); }},
    {"event", [](const std::string& n) { return static_cast<bool>(NamedEvent::createOrOpen(n)); }},
};

class ObjectNameTest : public test::ObjectDirTest {};

TEST_F(ObjectNameTest, ANameWithASlashOrOfMoreThan255BytesNamesNoObject) {
    // Files stand where a careless reading of each bad name would lead: a
    // sub-folder for "sub/x", the first 255 bytes of the long name.
    const std::string longName(256, 'n');
    test::writeFile(pathOf("sub/x"), "");
    test::writeFile(pathOf(longName.substr(0, 255)), "");
    ::mkfifo(pathOf("sub/fifo").c_str(), 0600);
    // Counted after the setup and compared at the end, over sub-folders too, so a file made at any
    // depth shows up.
    const auto before = std::distance(fs::recursive_directory_iterator(m_Dir.path()), {});

    // The third name is the full path of a file that exists: it must be refused for its slashes,
    // not because nothing is there.
    for (const std::string& name : {std::string("sub/x"), std::string("sub/fifo"), m_Dir.str() + "/sub/x", longName,
                                   std::string(1000, 'n')}) {
        EXPECT_FALSE(posix::objectPath(name)) << name;
        for (const ObjectKind& kind : kKinds) {
            EXPECT_FALSE(kind.openByName(name)) << kind.kind << " \"" << name << "\"";
        }
        EXPECT_FALSE(NamedEvent::signalByName(name)) << name;
    }
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(m_Dir.path()), {}), before)
        << "a refused name created a file";
}

TEST_F(ObjectNameTest, ANameOfExactly255BytesNamesAnObject) {
    // With the one-letter prefix this makes 255 bytes, the longest name accepted. The prefixes l,
    // e and m keep the three objects apart in one folder.
    const std::string tail(254, 'n');
    EXPECT_EQ(posix::objectPath("l" + tail), pathOf("l" + tail));
    EXPECT_TRUE(NamedLock::createOrOpen("l" + tail));
    EXPECT_TRUE(fs::exists(pathOf("l" + tail)));
    EXPECT_TRUE(NamedEvent::createOrOpen("e" + tail));
    test::writeFile(pathOf("m" + tail), "mapping");
    EXPECT_TRUE(FileMapping::open("m" + tail));
}

// A name in the object directory that is not what the object is, or not the
// user's: every kind of object refuses it as a missing object, and nothing is
// written or made through it.
TEST_F(ObjectNameTest, ANamePlantedBySomebodyElseIsNoObject) {
    test::writeFile(pathOf("victim"), std::string(4096, 'v'));
    ASSERT_EQ(::mkfifo(pathOf("victim fifo").c_str(), 0600), 0);
    struct Planted {
        const char* what;
        // A plain function pointer, so the lambdas cannot capture; the path to plant and the
        // folder of the victims come in as arguments.
        void (*plantIt)(const std::string& path, const std::string& dir);
        bool needsRoot = false;
    };
    const Planted plants[] = {
        {"a link to a file", [](const std::string& p, const std::string& d) { fs::create_symlink(d + "/victim", p); }},
        {"a link to a FIFO",
         [](const std::string& p, const std::string& d) { fs::create_symlink(d + "/victim fifo", p); }},
        {"a link to a file to be made",
         [](const std::string& p, const std::string& d) { fs::create_symlink(d + "/made", p); }},
        {"a folder", [](const std::string& p, const std::string&) { fs::create_directory(p); }},
        {"a file of another user",
         [](const std::string& p, const std::string&) {
             // An ASSERT that fails in here leaves only this lambda, and the calling test runs on.
             test::writeFile(p, std::string(4096, 'o'));
             ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         },
         true},
        {"a FIFO of another user",
         [](const std::string& p, const std::string&) {
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
             ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const Planted& plant : plants) {
        if (plant.needsRoot && ::geteuid() != 0) {
            continue;  // only root can give a file away
        }
        for (const ObjectKind& kind : kKinds) {
            SCOPED_TRACE(std::string(kind.kind) + " as " + plant.what);
            const std::string name = std::string(kind.kind) + "_planted";
            // The name depends on the kind alone, so "lock_planted" is used again for each plant
            // and the previous one must go first. Removing a link leaves its target, so the
            // victims survive.
            fs::remove_all(pathOf(name));
            plant.plantIt(pathOf(name), m_Dir.str());
            EXPECT_FALSE(kind.openByName(name));
            if (std::string(kind.kind) == "event") {
                EXPECT_FALSE(NamedEvent::signalByName(name));
                // The error is file_exists for each plant, even the link whose target does not
                // exist.
                EXPECT_EQ(NamedEvent::createOrOpen(name).error(), std::errc::file_exists);
            }
        }
    }
    EXPECT_EQ(test::readFile(pathOf("victim")), std::string(4096, 'v'));
    // The target of the dangling link: it would exist had an opener followed the link and created
    // the file.
    EXPECT_FALSE(fs::exists(pathOf("made")));
    // Without O_NONBLOCK, opening a FIFO for reading blocks until some process opens it for
    // writing.
    const int fifo = ::open(pathOf("victim fifo").c_str(), O_RDONLY | O_NONBLOCK);
    char byte = 0;
    EXPECT_EQ(::read(fifo, &byte, 1), 0) << "a byte was written into the victim FIFO";
    ::close(fifo);
}

// The descriptors of this process that refer to `path`.
std::vector<int> descriptorsOf(const std::string& path) {
    // Entries of /proc/self/fd are links named by descriptor number that point to the open file.
    // The comparison is by text, so the path must be spelled as the system reports it.
    std::vector<int> found;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // The error code keeps a descriptor that closed since it was listed from throwing; such an
        // entry is skipped.
        const fs::path target = fs::read_symlink(entry.path(), ec);
        if (!ec && target == fs::path(path)) {
            found.push_back(std::stoi(entry.path().filename().string()));
        }
    }
    return found;
}

bool closeOnExec(int fd) {
    // A bad descriptor gives -1, which has all bits set and would pass the flag test, hence the
    // check of the sign first.
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

TEST_F(ObjectNameTest, EveryDescriptorIsCloseOnExec) {
    test::writeFile(pathOf("OvraConvMem_42"), std::string(4096, '\0'));
    auto lock = NamedLock::createOrOpen("OvraConv_42");
    auto mapping = FileMapping::open("OvraConvMem_42");
    auto event = NamedEvent::createOrOpen("OvraConExe_42");
    auto unnamed = UnnamedEvent::create();
    ProcessHandle self = ProcessHandle::open(static_cast<std::int32_t>(platform::currentProcessId()));
    ASSERT_TRUE(lock && mapping && event && unnamed);
    ASSERT_FALSE(self.isNull());

    const auto lockFds = descriptorsOf(pathOf("OvraConv_42"));
    // The lock's descriptor is looked up by its file's path. Exactly one must be found before
    // element 0 is read.
    ASSERT_EQ(lockFds.size(), 1u);
    EXPECT_TRUE(closeOnExec(lockFds[0])) << "lock";
    EXPECT_TRUE(closeOnExec(mapping->nativeHandle())) << "mapping";
    EXPECT_TRUE(closeOnExec(event->nativeHandle())) << "event";
    EXPECT_TRUE(closeOnExec(unnamed->nativeHandle())) << "unnamed event";
    EXPECT_TRUE(closeOnExec(self.nativeHandle())) << "process handle";

    test::TempDir registry;
    // Set before the key is opened, so that HKEY_LOCAL_MACHINE\SOFTWARE is looked for as the
    // folders made below.
    test::ScopedEnv root("OVRACONV_REGISTRY_ROOT", registry.str());
    fs::create_directories(registry.path() / "HKEY_LOCAL_MACHINE" / "SOFTWARE");
    auto key = RegistryKey::openForReading("HKEY_LOCAL_MACHINE", "SOFTWARE");
    ASSERT_TRUE(key);
    // The key is still open here, which its descriptor needs to be listed; it refers to the key's
    // folder.
    const auto keyFds = descriptorsOf((registry.path() / "HKEY_LOCAL_MACHINE" / "SOFTWARE").string());
    ASSERT_EQ(keyFds.size(), 1u);
    EXPECT_TRUE(closeOnExec(keyFds[0])) << "registry key";
}

}  // namespace
}  // namespace ovra::platform
