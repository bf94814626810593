// The C interface: each function runs its C++ step inside one handler, so
// that every failure becomes an error code and a message in the handle, and
// no exception leaves the library.

#include <chrono>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "ovraconv/Job.h"
#include "ovraconv/JobFolder.h"
#include "ovraconv/parent.h"

namespace {

using ovraconv::ErrorCode;

// guarded() casts an ErrorCode straight to the C code, so each pair must keep the same number.
// OVC_ERR_NO_MEMORY and OVC_ERR_INTERNAL have no pair here: guarded() gives them itself.
static_assert(OVC_ERR_ARGUMENT == static_cast<int>(ErrorCode::eArgument));
static_assert(OVC_ERR_ORDER == static_cast<int>(ErrorCode::eOrder));
static_assert(OVC_ERR_SYSTEM == static_cast<int>(ErrorCode::eSystem));
static_assert(OVC_ERR_NO_WORKER == static_cast<int>(ErrorCode::eNoWorker));
static_assert(OVC_ERR_TIMEOUT == static_cast<int>(ErrorCode::eTimeout));
static_assert(OVC_ERR_WORKER_ENDED == static_cast<int>(ErrorCode::eWorkerEnded));
static_assert(OVC_ERR_REPLY == static_cast<int>(ErrorCode::eReply));
static_assert(OVC_ERR_ALLOC == static_cast<int>(ErrorCode::eAllocError));
static_assert(OVC_ERR_AREA_CUT_SHORT == static_cast<int>(ErrorCode::eAreaCutShort));
// ovc_job_end passes exit statuses on unchanged, this marker included.
static_assert(OVC_EXIT_STATUS_UNKNOWN == ovraconv::kExitStatusUnknown);
// A 32-bit pass and a 32-bit filler take bytes 0 to 7, then three 64-bit values make 8 + 24 = 32.
static_assert(sizeof(OvcBand) == 32 && offsetof(OvcBand, start) == 8, "the same layout for 32-bit and 64-bit callers");

constexpr const char* kNoHandle = "no job handle: the handle is NULL (ovc_job_new gives NULL when memory is short)";
constexpr const char* kNoMemory = "out of memory";

}  // namespace

// What a C caller holds: settings collected before ovc_job_create, the job itself afterwards, and
// the outcome of the last guarded call.
struct OvcJob {
    // Declared first, so that it ends after the job, whose names lie in it
    // and which names it to its worker.
    std::unique_ptr<ovraconv::JobFolder> folder;
    // Empty until ovc_job_create succeeds; once it is filled, the time-out, area limit and folder
    // can no longer be changed.
    std::optional<ovraconv::Job> job;
    std::chrono::milliseconds timeout{30000};
    std::uint64_t areaLimit = 0;
    std::string error;
    // Points to a string literal, never to owned memory, and takes precedence over `error` when
    // set.
    const char* fixedError = nullptr;  // when even the message could not be stored
};

namespace {

// Copying the text may itself run out of memory; the literal then stands in, so this can be called
// from a catch block of a noexcept function.
void setError(OvcJob& handle, const char* text) noexcept {
    try {
        handle.error = text;
        handle.fixedError = nullptr;
    } catch (...) {
        handle.fixedError = kNoMemory;
    }
}

// Runs `step` on the handle and turns whatever it throws into a code and a message. The old
// message is cleared first, so after a success ovc_job_error gives an empty text. The specific
// handlers must stay ahead of std::exception, which would otherwise take their cases and report
// OVC_ERR_INTERNAL.
template <class Step>
int guarded(OvcJob* handle, Step&& step) noexcept {
    if (handle == nullptr) {
        // There is no handle to keep a message in; ovc_job_error(NULL) explains this case.
        return OVC_ERR_ARGUMENT;
    }
    handle->error.clear();
    handle->fixedError = nullptr;
    try {
        step(*handle);
        return OVC_OK;
    } catch (const ovraconv::Error& e) {
        setError(*handle, e.what());
        return static_cast<int>(e.code());
    } catch (const std::bad_alloc&) {
        // Set directly, without a copy that would need memory again.
        handle->fixedError = kNoMemory;
        return OVC_ERR_NO_MEMORY;
    } catch (const std::exception& e) {
        setError(*handle, e.what());
        return OVC_ERR_INTERNAL;
    } catch (...) {
        setError(*handle, "an unknown failure inside the parent library");
        return OVC_ERR_INTERNAL;
    }
}

[[noreturn]] void refuse(const std::string& text) { throw ovraconv::Error(ErrorCode::eArgument, text); }

// Gives the created job, or ends the step with OVC_ERR_ORDER.
ovraconv::Job& jobOf(OvcJob& handle) {
    if (!handle.job) {
        throw ovraconv::Error(ErrorCode::eOrder, "the job has no job area yet: call ovc_job_create first");
    }
    return *handle.job;
}

}  // namespace

extern "C" {

OvcJob* ovc_job_new(void) { return new (std::nothrow) OvcJob(); }

void ovc_job_free(OvcJob* job) {
    // The job's and the folder's ends catch what they meet themselves.
    delete job;
}

// The text belongs to the handle: the next guarded call on it clears or replaces it, so a caller
// that needs it longer must copy it.
const char* ovc_job_error(const OvcJob* job) {
    if (job == nullptr) {
        return kNoHandle;
    }
    return job->fixedError != nullptr ? job->fixedError : job->error.c_str();
}

int ovc_job_set_timeout(OvcJob* job, uint32_t milliseconds) {
    return guarded(job, [&](OvcJob& handle) {
        if (milliseconds == 0) {
            refuse("a time-out of 0 ms leaves the worker no time to reply");
        }
        // The job copies its time-out when it is created, so a later change would have no effect.
        if (handle.job) {
            throw ovraconv::Error(ErrorCode::eOrder, "the time-out is set before ovc_job_create");
        }
        handle.timeout = std::chrono::milliseconds(milliseconds);
    });
}

int ovc_job_set_area_limit(OvcJob* job, uint64_t bytes) {
    return guarded(job, [&](OvcJob& handle) {
        if (handle.job) {
            throw ovraconv::Error(ErrorCode::eOrder, "the area limit is set before ovc_job_create");
        }
        handle.areaLimit = bytes;
    });
}

int ovc_job_use_private_folder(OvcJob* job) {
    return guarded(job, [](OvcJob& handle) {
        if (handle.job) {
            throw ovraconv::Error(ErrorCode::eOrder, "a private folder must be made before ovc_job_create");
        }
        // A second call keeps the folder already made and succeeds.
        if (!handle.folder) {
            handle.folder = std::make_unique<ovraconv::JobFolder>();
        }
    });
}

// An `area_size` of 0 lets the job work out the size from the header. When creation throws,
// `handle.job` stays empty, so the caller can try again with another header.
int ovc_job_create(OvcJob* job, const OvcJobHeader* header, size_t area_size) {
    return guarded(job, [&](OvcJob& handle) {
        if (header == nullptr) {
            refuse("the header is NULL");
        }
        if (handle.job) {
            throw ovraconv::Error(ErrorCode::eOrder, "this handle has its job area already");
        }
        ovraconv::JobOptions options;
        options.areaSize = area_size;
        options.replyTimeout = handle.timeout;
        options.areaLimit = handle.areaLimit;
        // Only borrowed: the handle keeps ownership, and the pointer is null without a private
        // folder.
        options.folder = handle.folder.get();
        handle.job.emplace(*header, options);
    });
}

int ovc_job_start_worker(OvcJob* job, const char* program) {
    return guarded(job, [&](OvcJob& handle) {
        if (program != nullptr) {
            jobOf(handle).startWorker(program);
        } else {
            jobOf(handle).startWorker();
        }
    });
}

// Worked out from the header alone, so it can be called before the worker starts.
int ovc_job_pass_count(OvcJob* job, int32_t* count) {
    return guarded(job, [&](OvcJob& handle) {
        if (count == nullptr) {
            refuse("the place for the pass count is NULL");
        }
        *count = jobOf(handle).passCount();
    });
}

int ovc_job_carry_over(OvcJob* job, OvcBand* band) {
    return guarded(job, [&](OvcJob& handle) {
        // Checked before carryOver(), which moves the plan on to the next pass and sends the
        // request: a band that could not be handed back then would be lost.
        if (band == nullptr) {
            refuse("the place for the band is NULL");
        }
        const ovraconv::Band next = jobOf(handle).carryOver();
        *band = OvcBand{next.pass, 0, next.start, next.firstLine, next.linesToStore};
    });
}

// `size` must be the plate count times the line length: 4 plates of 1000 bytes need 4000. In a
// band with 3 lines to store, `band_full` becomes 0, 0, then 1; a further store before the next
// carry-over gives OVC_ERR_ORDER.
int ovc_job_store_line_set(OvcJob* job, const uint8_t* lines, size_t size, int* band_full) {
    return guarded(job, [&](OvcJob& handle) {
        // NULL with size 0 passes, as it is the whole line set of a job without plates.
        if (lines == nullptr && size != 0) {
            refuse("the line set is NULL");
        }
        const bool full = jobOf(handle).storeLineSet(std::span<const std::uint8_t>(lines, size));
        if (band_full != nullptr) {
            *band_full = full ? 1 : 0;
        }
    });
}

int ovc_job_convert(OvcJob* job) {
    return guarded(job, [](OvcJob& handle) { jobOf(handle).convert(); });
}

// Works only while the job is being served, so the output must be read before ovc_job_end.
int ovc_job_read_output(OvcJob* job, uint8_t* buffer, size_t size) {
    return guarded(job, [&](OvcJob& handle) {
        if (buffer == nullptr && size != 0) {
            refuse("the buffer for the output region is NULL");
        }
        jobOf(handle).readOutput(std::span<std::uint8_t>(buffer, size));
    });
}

int ovc_job_end(OvcJob* job, int how, int* exit_status) {
    return guarded(job, [&](OvcJob& handle) {
        if (how != OVC_END_BY_REQUEST && how != OVC_END_BY_EVENT) {
            refuse("ending by " + std::to_string(how) + ": it is OVC_END_BY_REQUEST or OVC_END_BY_EVENT");
        }
        // Caught here only to hand out the exit status a failed end may carry; the rethrow leaves
        // code and message to guarded().
        try {
            ovraconv::Job& ended = jobOf(handle);
            ended.end(how == OVC_END_BY_EVENT ? ovraconv::EndBy::eEvent : ovraconv::EndBy::eRequest);
            // end() has already waited for the worker, so a wait of 0 ms is enough to fetch its
            // status.
            if (exit_status != nullptr) {
                *exit_status = ended.worker().wait(std::chrono::milliseconds(0)).value_or(0);
            }
        } catch (const ovraconv::Error& e) {
            // An error without a status, such as a call out of order, leaves the caller's variable
            // untouched.
            if (exit_status != nullptr && e.exitStatus()) {
                *exit_status = *e.exitStatus();
            }
            throw;
        }
    });
}

// Gives an empty text, not NULL, before ovc_job_create; otherwise the text lives in the job and
// ends with ovc_job_free.
const char* ovc_job_uid(const OvcJob* job) {
    return job != nullptr && job->job ? job->job->uid().c_str() : "";
}

const char* ovc_status_name(int32_t status) { return ovraconv::statusName(status); }

const char* ovc_error_name(int code) {
    switch (code) {
        case OVC_OK: return "OVC_OK";
        case OVC_ERR_ARGUMENT: return "OVC_ERR_ARGUMENT";
        case OVC_ERR_ORDER: return "OVC_ERR_ORDER";
        case OVC_ERR_SYSTEM: return "OVC_ERR_SYSTEM";
        case OVC_ERR_NO_WORKER: return "OVC_ERR_NO_WORKER";
        case OVC_ERR_TIMEOUT: return "OVC_ERR_TIMEOUT";
        case OVC_ERR_WORKER_ENDED: return "OVC_ERR_WORKER_ENDED";
        case OVC_ERR_REPLY: return "OVC_ERR_REPLY";
        case OVC_ERR_ALLOC: return "OVC_ERR_ALLOC";
        case OVC_ERR_NO_MEMORY: return "OVC_ERR_NO_MEMORY";
        case OVC_ERR_INTERNAL: return "OVC_ERR_INTERNAL";
        case OVC_ERR_AREA_CUT_SHORT: return "OVC_ERR_AREA_CUT_SHORT";
        // NULL marks a number that is no code of this interface, so callers must check before
        // printing.
        default: return nullptr;
    }
}

}  // extern "C"
