// The transport benchmark's sections and what they share: each section prints its
// figures as it takes them, with the machine's load average, and adds rows to the
// summary table printed at the end.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

struct Figures {
    size_t n = 0;
    double median = 0;
    double p99 = 0;
};

Figures summarise(std::vector<double> values);

// The 1, 5 and 15-minute load averages as /proc/loadavg gives them.
std::string load_average();

std::string fixed(double value, int decimals);

struct Row {
    std::string measure;
    std::string figure;
    std::string goal; // empty: shown for comparison only
    bool met = false;
    std::string load; // the load average when the figure was taken
};
using Rows = std::vector<Row>;

void print_table(const Rows &rows, const std::string &title);

void setup_section(Rows &rows);
void round_trip_section(Rows &rows);
void host_section(Rows &rows);

} // namespace bench
