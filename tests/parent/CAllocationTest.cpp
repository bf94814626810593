// Memory running out inside the C interface: the call gives its own code
// and a message, and nothing is thrown through it. Every operator new of
// this test binary can be made to fail, so it has a binary of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "ovraconv/parent.h"
#include "tests/parent/ParentTestSupport.h"

namespace {

// While set, every allocation of the throwing kind fails.
std::atomic<bool> g_Refuse{false};

void* allocate(std::size_t bytes) {
    if (g_Refuse.load()) {
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(bytes == 0 ? 1 : bytes)) {
        return block;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t bytes) { return allocate(bytes); }
void* operator new[](std::size_t bytes) { return allocate(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    return g_Refuse.load() ? nullptr : std::malloc(bytes == 0 ? 1 : bytes);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    return g_Refuse.load() ? nullptr : std::malloc(bytes == 0 ? 1 : bytes);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace ovra {
namespace {

// Each call that allocates, with memory refused from its start: the code is
// OVC_ERR_NO_MEMORY and the message says so (a message that needs no memory
// of its own); the handle stays usable once memory is there again.
TEST(CAllocation, ACallThatRunsOutOfMemoryGivesItsOwnCode) {
    test::TempDir folder;
    const test::ScopedEnv here("OVRACONV_OBJECT_DIR", folder.str());
    const OvcJobHeader header = test::pageHeader(16, 40, 1);
    OvcJob* job = ovc_job_new();
    ASSERT_NE(job, nullptr);
    g_Refuse = true;
    const int created = ovc_job_create(job, &header, 0);
    const int folderMade = ovc_job_use_private_folder(job);
    OvcJob* none = ovc_job_new();
    g_Refuse = false;
    EXPECT_EQ(created, OVC_ERR_NO_MEMORY);
    EXPECT_EQ(folderMade, OVC_ERR_NO_MEMORY);
    EXPECT_EQ(none, nullptr) << "ovc_job_new gives NULL when memory is short";
    EXPECT_STREQ(ovc_job_error(job), "out of memory");
    EXPECT_STREQ(ovc_error_name(OVC_ERR_NO_MEMORY), "OVC_ERR_NO_MEMORY");
    EXPECT_EQ(ovc_job_create(job, &header, 0), OVC_OK) << ovc_job_error(job);
    EXPECT_STREQ(ovc_job_error(job), "");
    ovc_job_free(job);
}

}  // namespace
}  // namespace ovra
