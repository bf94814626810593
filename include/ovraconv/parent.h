/* The parent library in C, for a parent written in C or in another language
 * through its foreign-function interface. A thin layer over the C++ job
 * (ovraconv/Job.h): one opaque handle per job.
 *
 * Every function but ovc_job_new, ovc_job_free and the name look-ups returns
 * OVC_OK (0) or one of the error codes below, and on an error leaves a
 * message in the handle that ovc_job_error gives until the next call on the
 * handle. Nothing is thrown through these functions. A handle is used by one
 * thread at a time.
 *
 * The order of a job:
 *
 *   job = ovc_job_new();
 *   ovc_job_use_private_folder(job);          optional: a job of its own
 *   ovc_job_create(job, &header, 0);          the job area, header written
 *   ovc_job_start_worker(job, NULL);          waits for eReady
 *   per pass:
 *     ovc_job_carry_over(job, &band);
 *     band.lines_to_store times: ovc_job_store_line_set(job, lines, size, &full);
 *     ovc_job_convert(job);
 *     ovc_job_read_output(job, buffer, header.m_OutputSize);
 *   ovc_job_end(job, OVC_END_BY_REQUEST, &exit_status);
 *   ovc_job_free(job); */
#ifndef OVRACONV_PARENT_H
#define OVRACONV_PARENT_H

#include <stddef.h>
#include <stdint.h>

#include "ovraconv/export.h"
#include "ovraconv/wire.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* Error codes: the same kinds as ovraconv::ErrorCode. */
#define OVC_OK 0
#define OVC_ERR_ARGUMENT 1     /* a null pointer, a size that does not fit, a header the library refuses */
#define OVC_ERR_ORDER 2        /* a call out of the dialogue's order, or after a failure that ended it */
#define OVC_ERR_SYSTEM 3       /* the job's objects cannot be made, the worker cannot be started */
#define OVC_ERR_NO_WORKER 4    /* OVRACONV_WORKER is not set and there is no OvraConvExe on the PATH */
#define OVC_ERR_TIMEOUT 5      /* no reply, no end of the worker, or the job's lock not had, within the time-out */
#define OVC_ERR_WORKER_ENDED 6 /* the worker ended before it replied, or with an exit status other than 0 */
#define OVC_ERR_REPLY 7        /* a reply other than the one the request calls for */
#define OVC_ERR_ALLOC 8        /* the worker answered its set-up with eAllocError */
#define OVC_ERR_NO_MEMORY 9    /* this process ran out of memory */
#define OVC_ERR_INTERNAL 10    /* any other failure inside the library */
#define OVC_ERR_AREA_CUT_SHORT 11 /* the job area's mapping was shortened while the job ran (by the worker, say) */

/* The exit status of a worker whose end is known but whose status is not
 * (Linux): a process that ignores SIGCHLD has its children reaped by the
 * system, which keeps their statuses from everybody, and a part of the
 * program that reaps every child may take it first. */
#define OVC_EXIT_STATUS_UNKNOWN (-2147483647 - 1)

/* How ovc_job_end ends the worker. */
#define OVC_END_BY_REQUEST 0 /* eEnd in the status word */
#define OVC_END_BY_EVENT 1   /* the worker's end event, signalled by name */

typedef struct OvcJob OvcJob;

/* What ovc_job_carry_over says of the pass it set up. */
typedef struct OvcBand {
    int32_t pass;           /* counted from 0 */
    int32_t reserved;
    int64_t start;          /* the scan line that band buffer line 0 holds */
    int64_t first_line;     /* the scan line to store first */
    int64_t lines_to_store; /* stores this pass takes: lines first_line, first_line + 1, ... */
} OvcBand;

/* A new handle without a job area; NULL only when memory is short. */
OVRACONV_API OvcJob* ovc_job_new(void);
/* Kills a worker that still runs, removes the job's names and its private
 * folder, and frees the handle. NULL does nothing. */
OVRACONV_API void ovc_job_free(OvcJob* job);
/* The message of the last failure on this handle, "" after a success; for
 * NULL, a text that says there is no handle. Valid until the next call on
 * the handle. */
OVRACONV_API const char* ovc_job_error(const OvcJob* job);

/* How long each step may take (a reply, the worker's end, a take of the
 * job's lock); 30000 until set. Before ovc_job_create. */
OVRACONV_API int ovc_job_set_timeout(OvcJob* job, uint32_t milliseconds);
/* Before ovc_job_create: the largest job area accepted, in bytes; 0 (as
 * until set): the memory the machine has available when the job is made. A
 * larger one is refused with OVC_ERR_ARGUMENT. */
OVRACONV_API int ovc_job_set_area_limit(OvcJob* job, uint64_t bytes);
/* Before ovc_job_create: a job of its own, its named objects in a new
 * temporary folder (see ovraconv/JobFolder.h), removed by ovc_job_free. The
 * process's environment is not changed: each handle has its own folder, and
 * handles may be freed in any order, on any thread. */
OVRACONV_API int ovc_job_use_private_folder(OvcJob* job);
/* Makes the job area of `area_size` bytes (0: as many as the header's
 * regions need) under a new job identifier and writes the header into it
 * with the status word 0. */
OVRACONV_API int ovc_job_create(OvcJob* job, const OvcJobHeader* header, size_t area_size);
/* Starts the worker `program` (NULL: OVRACONV_WORKER, or OvraConvExe on the
 * PATH) and waits for its set-up: OVC_OK on eReady, OVC_ERR_ALLOC on
 * eAllocError. */
OVRACONV_API int ovc_job_start_worker(OvcJob* job, const char* program);
/* Passes the job takes. */
OVRACONV_API int ovc_job_pass_count(OvcJob* job, int32_t* count);
/* eCarryOverLine: sets up the next pass; `band` says which lines to store. */
OVRACONV_API int ovc_job_carry_over(OvcJob* job, OvcBand* band);
/* One scan line of every plate, plate i's m_LineLength bytes at
 * i * m_LineLength of `lines` (`size` = m_PlateCount * m_LineLength), then
 * eStoreScrLine. `band_full` (may be NULL) becomes 1 for eFullSetScrLine, 0
 * for eWaitScrLine. */
OVRACONV_API int ovc_job_store_line_set(OvcJob* job, const uint8_t* lines, size_t size, int* band_full);
/* eConvertAllPlate: the pass's records are in the output region after it. */
OVRACONV_API int ovc_job_convert(OvcJob* job);
/* Copies the first `size` bytes of the output region into `buffer`. */
OVRACONV_API int ovc_job_read_output(OvcJob* job, uint8_t* buffer, size_t size);
/* Ends the worker (OVC_END_BY_REQUEST or OVC_END_BY_EVENT), waits for its
 * end and removes the job's names. `exit_status` (may be NULL) receives the
 * exit status once the worker has ended, on a failure too; anything but 0
 * and OVC_EXIT_STATUS_UNKNOWN is OVC_ERR_WORKER_ENDED. */
OVRACONV_API int ovc_job_end(OvcJob* job, int how, int* exit_status);
/* The job identifier, "" before ovc_job_create. */
OVRACONV_API const char* ovc_job_uid(const OvcJob* job);

/* "eReady" for 1 and so on; NULL for a value that is no status code. */
OVRACONV_API const char* ovc_status_name(int32_t status);
/* "OVC_ERR_TIMEOUT" for 5 and so on; NULL for a value that is no error code. */
OVRACONV_API const char* ovc_error_name(int code);

#if defined(__cplusplus)
}
#endif

#endif
