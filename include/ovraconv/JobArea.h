#pragma once
// The job area from the parent's side: the job's lock and its block of
// shared memory, made by the parent before it starts the worker and removed
// after the worker has ended.
//
// Every access to the block is made under the lock. Each call below takes
// it for its own step; a parent that makes several steps in one go (the
// scan line of every plate, say) holds it over all of them with hold(). The
// lock is re-entrant for the thread that holds it, and a JobArea is used by
// one thread at a time.
//
// The worker is outside input to the parent, and nothing it does through
// the job area can make a call here wait for ever or end the process: a
// take of the lock waits at most the lock's time-out (Error eTimeout), and
// a block that the worker cuts short (its mapping file shortened) is caught
// at the first access past its new end (Error eAreaCutShort; the block holds
// private zero bytes from then on and reaches the worker no more).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ovraconv/Error.h"
#include "ovraconv/export.h"
#include "ovraconv/wire.h"

namespace ovraconv {

class JobArea;
class JobFolder;
class Worker;

struct JobAreaOptions {
    // Where the job's named objects go (a JobFolder of the caller's, which
    // must outlive the area); null: the process's object folder as it is
    // when the area is made. The area keeps that folder whatever happens to
    // the process's environment later.
    const JobFolder* folder = nullptr;
    // The largest job area accepted, in bytes; 0: the memory the machine has
    // available when the area is made (no limit where the system does not
    // say).
    std::uint64_t sizeLimit = 0;
    // How long a take of the lock may wait for another process to let go.
    std::chrono::milliseconds lockTimeout{30000};
};

// The job's lock, held from its making until release() or its end.
class OVRACONV_API LockHold {
public:
    LockHold(LockHold&& other) noexcept;
    LockHold& operator=(LockHold&& other) noexcept;
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;
    ~LockHold();

    // Gives the lock back now; the end of the hold then does nothing.
    void release() noexcept;

private:
    friend class JobArea;
    // For a take that the area has made: the hold gives it back.
    explicit LockHold(JobArea& area) : m_Area(&area) {}
    JobArea* m_Area;
};

class OVRACONV_API JobArea {
public:
    // Makes the lock "OvraConv_" + uid and the mapping "OvraConvMem_" + uid
    // of `size` bytes, all zero, with its memory reserved now. Throws Error
    // (eArgument for a size below the header's or above the size limit,
    // eSystem when the system refuses, for instance because a mapping of
    // that name exists already).
    JobArea(std::string uid, std::size_t size);
    JobArea(std::string uid, std::size_t size, const JobAreaOptions& options);
    // Removes the names (see remove()), unless remove() has done it.
    ~JobArea();
    JobArea(JobArea&& other) noexcept;
    JobArea& operator=(JobArea&& other) noexcept;
    JobArea(const JobArea&) = delete;
    JobArea& operator=(const JobArea&) = delete;

    const std::string& uid() const;
    std::size_t size() const;
    // The block itself, for a parent that reads or writes it in place: only
    // under a hold().
    std::byte* data() const;

    // Holds the lock until the hold ends. Throws Error (eTimeout) when
    // another process keeps it for longer than the lock's time-out.
    [[nodiscard]] LockHold hold();
    // Holds the lock if it can be had within `within`; nothing when another
    // process kept it all that time. For a parent that watches its worker
    // between attempts.
    [[nodiscard]] std::optional<LockHold> tryHold(std::chrono::milliseconds within);

    // The whole header, under the lock.
    void writeHeader(const JobHeader& header);
    JobHeader readHeader();
    // Copies plate `plate`'s next scan line into the data region, at
    // 72 + plate * line.size(). Throws Error (eArgument) when it does not fit.
    void writeLine(int plate, std::span<const std::uint8_t> line);
    // Copies the first `bytes` bytes of the output region, which begins at
    // 72 + m_OutputOffset as the header holds it now. Throws Error
    // (eArgument) when they do not lie inside the job area.
    std::vector<std::uint8_t> readOutput(std::size_t bytes);
    void readOutput(std::span<std::uint8_t> into);

    // The status word, under the lock.
    std::int32_t readStatus();
    void writeStatus(std::int32_t value);
    // Writes `request` and waits for the word to hold something else: the
    // reply, or nothing after `timeout`.
    std::optional<std::int32_t> request(std::int32_t request, std::chrono::milliseconds timeout);
    // Waits for the word to hold a value other than `from`: that value, or
    // nothing after `timeout`. Between looks it reads the word without the
    // lock, so that the worker's own looks find the lock free, and it reads
    // a change again under the lock before it returns it; a change it cannot
    // read under the lock before `timeout` is nothing too.
    std::optional<std::int32_t> waitForChange(std::int32_t from, std::chrono::milliseconds timeout);

    // Signals the worker's end event "OvraConExe_" + uid by name, in the
    // job's folder; false when there is no such event (no worker has made
    // it, or it has gone).
    bool signalEnd();
    // Removes the names of the mapping, the lock and the worker's end event
    // (which a killed worker leaves behind) from the job's folder now, once
    // the worker has ended; the block stays mapped for this object.
    void remove();

    // The folder of the job's named objects; empty where they are no files
    // (Windows).
    const std::string& objectFolder() const;

protected:
    struct Impl;
    Impl& impl() const;

private:
    friend class LockHold;
    friend class Worker;
    // Throws Error (eAreaCutShort) once an access found the block cut short.
    void checkIntact() const;
    // The status word under the lock, if the lock is had by `deadline`.
    std::optional<std::int32_t> readStatusBefore(std::chrono::steady_clock::time_point deadline);
    std::unique_ptr<Impl> m_Impl;
};

// A job identifier that no other job on this machine uses now: `prefix`,
// this process's identifier and a number of its own.
OVRACONV_API std::string uniqueJobId(const std::string& prefix = "job");

}  // namespace ovraconv
