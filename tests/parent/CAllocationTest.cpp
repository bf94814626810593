// Memory running out inside the C interface: the call gives its own code
// and a message, and nothing is thrown through it. Every operator new of
// this test program can be made to fail, so it is a program of its own.

#include <gtest/gtest.h>

#include <optional>

#include "ovraconv/parent.h"
#include "tests/parent/ParentTestSupport.h"
#include "tests/support/ReplacedAllocator.h"

namespace ovra {
namespace {

// Calls that allocate, with memory refused from their start: the code is
// OVC_ERR_NO_MEMORY and the message says so (a message that needs no memory
// of its own); the handle stays usable once memory is there again.
TEST(CAllocation, ACallThatRunsOutOfMemoryGivesItsOwnCode) {
    test::TempDir folder;
    const test::ScopedEnv here("OVRACONV_OBJECT_DIR", folder.str());
    const OvcJobHeader header = test::pageHeader(16, 40, 1);
    OvcJob* job = ovc_job_new();
    ASSERT_NE(job, nullptr);
    std::optional<test::RefusedAllocations> refused(std::in_place);
    const int created = ovc_job_create(job, &header, 0);
    const int folderMade = ovc_job_use_private_folder(job);
    OvcJob* none = ovc_job_new();
    refused.reset();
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
