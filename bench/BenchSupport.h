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
// rest of the machine disturbed least). And the counters of each run, as
// "name:counter", the lowest of the repetitions.
class Results {
public:
    void add(const std::string& name, double seconds) { keepLowest(name, seconds); }
    void addCounter(const std::string& name, const std::string& counter, double value) {
        keepLowest(name + ":" + counter, value);
    }
    // Nothing when the benchmark did not run (filtered out, or failed).
    const double* find(const std::string& name) const;

private:
    void keepLowest(const std::string& key, double value) {
        const auto [at, added] = m_Values.emplace(key, value);
        if (!added && value < at->second) {
            at->second = value;
        }
    }
    std::map<std::string, double> m_Values;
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
Column ratioColumn(const std::string& title, const std::string& numerator, const std::string& denominator,
                   int precision = 2);
// A column of the counter `counter` of benchmark `name`, the same in
// every row.
Column counterColumn(const std::string& title, const std::string& name, const std::string& counter,
                     int precision = 1);

// The processor's name as the system gives it, and the processors the
// process may use: for the titles of the tables.
std::string machineName();

// Runs the benchmarks given on the command line (every one by default, at
// least 0.1 s each unless --benchmark_min_time says otherwise), then prints
// `tables(results)`.
int runAndSummarise(int argc, char** argv, const std::function<std::vector<Table>(const Results&)>& tables);

// Random bytes, eight from each draw.
void fillRandom(std::mt19937_64& random, std::uint8_t* bytes, std::size_t count);

}  // namespace ovra::bench
