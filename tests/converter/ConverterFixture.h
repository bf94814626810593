#pragma once
// In-process converter tests: a real mapping file in a private object
// directory, mapped and locked by the test itself (the converter is given
// a view of it, without the worker's process-wide attachment), a private
// registry and installation for the plate list file, and the log of this
// process read back entry by entry.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "converter/BandConverter.h"
#include "platform/FileMapping.h"
#include "platform/NamedLock.h"
#include "sharedarea/JobAreaView.h"
#include "sharedarea/JobHeader.h"
#include "tests/support/JobHeaders.h"
#include "tests/support/TestEnvironment.h"

namespace ovra::test {

struct LogEntry {
    std::string level;    // the five-character level word: "Info ", "Error"
    std::string message;  // with its line feed
    bool operator==(const LogEntry&) const = default;
};
void PrintTo(const LogEntry& entry, std::ostream* out);

// Turns the log on for its lifetime and reads back what was written since.
// The log file of the test process lies in a folder of its own.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogEntry> entries() const;
    // Entries at eLogError.
    std::vector<std::string> errors() const;

private:
    std::uintmax_t m_Start;
};


class ConverterTest : public ::testing::Test {
protected:
    ConverterTest();
    void TearDown() override;

    // An installation whose plate list file holds `plateList` (nothing
    // written when empty: the file is missing).
    void install(const std::string& plateList);
    // A registry without the install directory value.
    void uninstall();

    // Creates the job's mapping file of `size` bytes holding `header`, maps
    // it and opens its lock: the converter's job area.
    void attach(const JobHeader& header, std::size_t size);
    // Lets the converter and the job area go.
    void detach();
    void attach(const JobHeader& header) { attach(header, mappingSizeFor(header)); }
    // attach, then a converter.
    BandConverter& start(const JobHeader& header);
    BandConverter& start(const JobHeader& header, std::size_t size);

    std::uint8_t* base() const;
    std::size_t size() const;
    JobHeader& header() const;
    std::int32_t status() const;
    std::span<std::uint8_t> output() const;  // the output region as the header now says
    // Writes plate `plate`'s next scan line into the data region.
    void writeLine(std::int32_t plate, std::span<const std::uint8_t> line);
    // Writes the same line for every plate and stores it; the store's answer.
    int storeLine(std::span<const std::uint8_t> line);

    TempDir m_Dir;
    ScopedEnv m_ObjectDir;
    ScopedEnv m_Registry;
    std::string m_Uid = "conv";
    std::optional<platform::NamedLock> m_Lock;
    std::optional<platform::FileMapping> m_Mapping;
    std::optional<platform::MappedView> m_View;
    std::optional<JobAreaView> m_Area;
    std::unique_ptr<BandConverter> m_Converter;
};

}  // namespace ovra::test
