#pragma once
// An anonymous pipe, to feed bytes to the standard input of a child process
// (ChildProcess::Options::standardInput): the child reads what this process
// writes, and sees the end of its input when the write end is closed; or to
// collect what a child writes on its standard output
// (ChildProcess::Options::standardOutput).

#include <string>
#include <string_view>
#include <system_error>

#include "platform/NativeHandle.h"
#include "platform/Result.h"

namespace ovra::platform {

class Pipe {
public:
    // Neither end is inherited by a child unless it is handed over.
    static Result<Pipe> create();

    Pipe(Pipe&&) noexcept = default;
    Pipe& operator=(Pipe&&) noexcept = default;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    NativeHandle readEnd() const { return m_Read.get(); }
    NativeHandle writeEnd() const { return m_Write.get(); }
    // Once the child has its copy of the read end.
    void closeReadEnd() { m_Read.reset(); }
    // Writes all of `bytes`, waiting for the reader as needed; false when
    // the reader has gone.
    bool write(std::string_view bytes);
    void closeWriteEnd() { m_Write.reset(); }
    // What the writer has written and nobody has read yet, up to `limit`
    // bytes, without waiting for more: a writer that keeps the pipe open
    // (a program the child started, say) cannot hold the reader up.
    std::string readAvailable(std::size_t limit);

private:
    Pipe(UniqueHandle read, UniqueHandle write) : m_Read(std::move(read)), m_Write(std::move(write)) {}
    UniqueHandle m_Read;
    UniqueHandle m_Write;
};

// Makes a FIFO, a pipe with a name in the file system, at `path`: for
// handing a pipe to a program that takes only a file name. Linux only; on
// Windows, whose pipes have no place in the file system, it fails with
// std::errc::operation_not_supported.
std::error_code makeFifo(const std::string& path);

}  // namespace ovra::platform
