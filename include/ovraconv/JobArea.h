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
    explicit LockHold(JobArea& area);
    JobArea* m_Area;
};

class OVRACONV_API JobArea {
public:
    // Makes the lock "OvraConv_" + uid and the mapping "OvraConvMem_" + uid
    // of `size` bytes, all zero, with its memory reserved now. Throws Error
    // (eArgument for a size below the header's, eSystem when the system
    // refuses, for instance because a mapping of that name exists already).
    JobArea(std::string uid, std::size_t size);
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

    // Holds the lock until the hold ends.
    [[nodiscard]] LockHold hold();

    // The whole header, under the lock.
    void writeHeader(const JobHeader& header);
    JobHeader readHeader();
    // Copies plate `plate`'s next scan line into the data region, at
    // 72 + plate * line.size(). Throws Error (eArgument) when it does not fit.
    void writeLine(int plate, std::span<const std::uint8_t> line);
    // Copies the first `bytes` bytes of the output region, which begins at
    // 72 + m_OutputOffset as the header holds it now. Throws Error
    // (eArgument) when they do not lie inside the block.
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
    // a change again under the lock before it returns it.
    std::optional<std::int32_t> waitForChange(std::int32_t from, std::chrono::milliseconds timeout);

    // Signals the worker's end event "OvraConExe_" + uid by name; false when
    // there is no such event (no worker has made it, or it has gone).
    bool signalEnd();
    // Removes the names of the mapping, the lock and the worker's end event
    // (which a killed worker leaves behind) now, once the worker has ended;
    // the block stays mapped for this object.
    void remove();

protected:
    struct Impl;
    Impl& impl() const;

private:
    friend class LockHold;
    std::unique_ptr<Impl> m_Impl;
};

// A job identifier that no other job on this machine uses now: `prefix`,
// this process's identifier and a number of its own.
OVRACONV_API std::string uniqueJobId(const std::string& prefix = "job");

}  // namespace ovraconv
