#pragma once
// What the benchmark programs share: a main that keeps the default run
// short, a record of every result of the run, and the tables of ratios
// printed from that record at the end.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ovra::bench {

// Real time per iteration of every benchmark of this run, in seconds, by
// name; with --benchmark_repetitions, the fastest repetition (the one the
// rest of the machine disturbed least).
class Results {
public:
    void add(const std::string& name, double seconds) {
        const auto [at, added] = m_Seconds.emplace(name, seconds);
        if (!added && seconds < at->second) {
            at->second = seconds;
        }
    }
    // Nothing when the benchmark did not run (filtered out, or failed).
    const double* find(const std::string& name) const;

private:
    std::map<std::string, double> m_Seconds;
};

// One table printed after the run: a row per benchmark that ran, columns
// computed from the results.
struct Column {
    std::string title;
    // Nothing: the cell stays empty.
    std::function<std::optional<double>(const Results&, const std::string& row)> value;
    int precision = 2;
};

struct Table {
    std::string title;
    std::vector<std::string> rows;
    std::vector<Column> columns;
};

// A column of the time of benchmark `prefix` + row, in milliseconds (or
// microseconds).
Column timeColumn(const std::string& title, const std::string& prefix, double scale = 1e3);
// A column of time(numerator + row) / time(denominator + row).
Column ratioColumn(const std::string& title, const std::string& numerator, const std::string& denominator);

// Runs the benchmarks given on the command line (every one by default, at
// least 0.1 s each unless --benchmark_min_time says otherwise), then prints
// `tables(results)`.
int runAndSummarise(int argc, char** argv, const std::function<std::vector<Table>(const Results&)>& tables);

// Random bytes, eight from each draw.
void fillRandom(std::mt19937_64& random, std::uint8_t* bytes, std::size_t count);

}  // namespace ovra::bench
