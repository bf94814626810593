/*
 * Runs the registered benchmarks, files each good result under its benchmark's name and prints
 * tables worked out from those results. runAndSummarise sets the order: the library reads its
 * flags, RecordingReporter fills one Results while the benchmarks run, and the tables are built
 * and printed after that. The column makers return closures that look up prefix plus row name, so
 * a table and its benchmarks meet through equal strings alone. A name that isn't found becomes an
 * empty cell, not an error.
 */
#include "bench/BenchSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include "platform/Process.h"

namespace ovra::bench {
namespace {

// GetAdjustedRealTime counts in the run's own unit, so 25 in milliseconds becomes 25 * 1e-3 =
// 0.025 s, and runs of different units can be compared.
double secondsPerUnit(benchmark::TimeUnit unit) {
    switch (unit) {
        case benchmark::kNanosecond:
            return 1e-9;
        case benchmark::kMicrosecond:
            return 1e-6;
        case benchmark::kMillisecond:
            return 1e-3;
        case benchmark::kSecond:
            return 1.0;
    }
    return 1.0;
}

// The console output as usual, and every plain run noted for the tables.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    explicit RecordingReporter(Results& results) : m_Results(results) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions the library also reports aggregates such as the mean, which are not
            // RT_Iteration and would mix with the real runs. A failed run leaves no entry either.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                // The name as registered, without what the library adds for
                // a fixed iteration count and the kind of time.
                std::string name = run.benchmark_name();
                // The time suffix goes first because it stands last:
                // Read/pgm/iterations:5/real_time becomes Read/pgm/iterations:5 here, and the cut
                // below leaves Read/pgm, the name the tables ask for.
                for (const char* suffix : {"/real_time", "/manual_time"}) {
                    const std::string tail = suffix;
                    if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
                        name.resize(name.size() - tail.size());
                    }
                }
                if (const auto at = name.rfind("/iterations:"); at != std::string::npos) {
                    name.resize(at);
                }
                m_Results.add(name, run.GetAdjustedRealTime() * secondsPerUnit(run.time_unit));
                for (const auto& [counter, value] : run.counters) {
                    m_Results.addCounter(name, counter, value.value);
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    Results& m_Results;
};

// Works in two passes, since a column's width depends on its longest cell: all cells become text
// first, then the lines are printed. A row without a single value is dropped, and a table left
// without rows prints nothing, not even its title.
void printTable(const Table& table, const Results& results) {
    std::vector<std::vector<std::string>> cells;
    for (const std::string& row : table.rows) {
        std::vector<std::string> line{row};
        bool any = false;
        for (const Column& column : table.columns) {
            const std::optional<double> value = column.value(results, row);
            char text[64] = "";
            if (value) {
                std::snprintf(text, sizeof text, "%.*f", column.precision, *value);
                any = true;
            }
            line.emplace_back(text);
        }
        if (any) {
            cells.push_back(std::move(line));
        }
    }
    if (cells.empty()) {
        return;
    }
    // The empty title stands over the row names, so the header has as many entries as each line of
    // cells and one index serves both.
    std::vector<std::string> header{""};
    for (const Column& column : table.columns) {
        header.push_back(column.title);
    }
    std::vector<std::size_t> widths(header.size(), 0);
    for (std::size_t i = 0; i < header.size(); ++i) {
        widths[i] = header[i].size();
        for (const auto& line : cells) {
            widths[i] = std::max(widths[i], line[i].size());
        }
    }
    const auto printLine = [&](const std::vector<std::string>& line) {
        std::printf("|");
        for (std::size_t i = 0; i < line.size(); ++i) {
            std::printf(" %-*s |", static_cast<int>(widths[i]), line[i].c_str());
        }
        std::printf("\n");
    };
    std::printf("\n%s\n\n", table.title.c_str());
    printLine(header);
    std::printf("|");
    for (std::size_t width : widths) {
        // Two dashes more than the width match the blanks printLine puts around a cell: width 4
        // gives 6 dashes.
        std::printf("%s|", std::string(width + 2, '-').c_str());
    }
    std::printf("\n");
    for (const auto& line : cells) {
        printLine(line);
    }
}

}  // namespace

// The pointer leads into the map, whose entries stay in place when others are added, so it holds
// as long as this Results does.
const double* Results::find(const std::string& name) const {
    const auto found = m_Values.find(name);
    return found == m_Values.end() ? nullptr : &found->second;
}

Column timeColumn(const std::string& title, const std::string& prefix, double scale) {
    return {title,
            [prefix, scale](const Results& results, const std::string& row) -> std::optional<double> {
                const double* seconds = results.find(prefix + row);
                if (seconds == nullptr) {
                    return std::nullopt;
                }
                return *seconds * scale;
            },
            3};
}

Column ratioColumn(const std::string& title, const std::string& numerator, const std::string& denominator,
                   int precision) {
    return {title,
            [numerator, denominator](const Results& results, const std::string& row) -> std::optional<double> {
                const double* top = results.find(numerator + row);
                const double* bottom = results.find(denominator + row);
                // A denominator of zero or below gives an empty cell instead of a division by
                // zero.
                if (top == nullptr || bottom == nullptr || *bottom <= 0) {
                    return std::nullopt;
                }
                return *top / *bottom;
            },
            precision};
}

Column counterColumn(const std::string& title, const std::string& name, const std::string& counter, int precision) {
    return {title,
            [name, counter](const Results& results, const std::string&) -> std::optional<double> {
                const double* value = results.find(name + ":" + counter);
                return value != nullptr ? std::optional<double>(*value) : std::nullopt;
            },
            precision};
}

std::string machineName() {
    // Linux names its processors in /proc/cpuinfo; elsewhere the name stays
    // unknown.
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    std::string name = "an unknown processor";
    while (std::getline(info, line)) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            // Skips the colon and the blank after it. On a line that ends at the colon, colon + 2
            // is past the size and substr would throw, so the default name stays.
            if (colon != std::string::npos && colon + 2 <= line.size()) {
                name = line.substr(colon + 2);
            }
            break;
        }
    }
    return name + ", " + std::to_string(platform::usableProcessorCount()) + " processors";
}

int runAndSummarise(int argc, char** argv, const std::function<std::vector<Table>(const Results&)>& tables) {
    std::vector<char*> arguments(argv, argv + argc);
    const bool minTimeGiven = std::any_of(arguments.begin(), arguments.end(), [](const char* argument) {
        return std::strncmp(argument, "--benchmark_min_time", 20) == 0;
    });
    // A writable array, because the argument list holds char* and a string literal doesn't convert
    // to that.
    static char shortRun[] = "--benchmark_min_time=0.1";
    if (!minTimeGiven) {
        // Goes in after the program's name, which has to stay the first argument.
        arguments.insert(arguments.begin() + 1, shortRun);
    }
    int count = static_cast<int>(arguments.size());
    // The closing null follows the convention of argv and is left out of count, which was taken
    // before it.
    arguments.push_back(nullptr);
    benchmark::Initialize(&count, arguments.data());
    // Initialize has removed the flags it knows and lowered count, so whatever is left besides the
    // program's name is a mistake on the command line.
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) {
        return 1;
    }
    Results results;
    RecordingReporter reporter(results);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Table& table : tables(results)) {
        printTable(table, results);
    }
    std::fflush(stdout);
    benchmark::Shutdown();
    return 0;
}

// Copies the last word in part: a count of 20 takes three draws and uses 8, 8 and 4 bytes, so
// nothing is written past the end.
void fillRandom(std::mt19937_64& random, std::uint8_t* bytes, std::size_t count) {
    for (std::size_t at = 0; at < count; at += 8) {
        const std::uint64_t word = random();
        std::memcpy(bytes + at, &word, std::min<std::size_t>(8, count - at));
    }
}

}  // namespace ovra::bench
