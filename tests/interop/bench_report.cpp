/*
 * Turns samples into report figures and prints them. summarise sorts its own copy of the values
 * and picks the median and 99th percentile by index. print_table writes rows as a Markdown table
 * under a heading.
 */
#include "bench.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace bench {

Figures summarise(std::vector<double> values)
{
    Figures f;
    if (values.empty())
        return f;
    std::sort(values.begin(), values.end());
    f.n = values.size();
    // For an even count this is the upper of the two middle values, e.g. index 2 of 4.
    f.median = values[values.size() / 2];
    // With 600 values the index is 0.99 × 599 = 593.01, truncated to 593; a single value gives
    // index 0.
    f.p99 = values[static_cast<size_t>(0.99 * static_cast<double>(values.size() - 1))];
    return f;
}

std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(in >> one >> five >> fifteen))
        return "?";
    return one + " " + five + " " + fifteen;
}

std::string fixed(double value, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

void print_table(const Rows &rows, const std::string &title)
{
    std::printf("\n### %s\n\n", title.c_str());
    std::printf("| measure | figure | goal | met | load average (1, 5, 15 min) |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const Row &r : rows)
        std::printf("| %s | %s | %s | %s | %s |\n", r.measure.c_str(), r.figure.c_str(),
                    r.goal.empty() ? "" : r.goal.c_str(), r.goal.empty() ? "" : (r.met ? "yes" : "no"), r.load.c_str());
    std::fflush(stdout);
}

} // namespace bench
