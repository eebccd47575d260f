// SPDX-License-Identifier: MIT
// One figure of the benchmark, beside its baseline and its target; the figures measured
// so far, in order.
#ifndef CSERIALPORT_BENCH_FIGURES_H
#define CSERIALPORT_BENCH_FIGURES_H

#include <string>
#include <vector>

namespace bench
{

struct Figure
{
    std::string name, unit;
    double value;
    std::string baselineName;
    double baseline; // < 0: none
    std::string note;
    double target = -1;          // < 0: none
    bool higherIsBetter = false; // whether the target is a floor (throughput) or a ceiling (cost)
    bool targetIsRatio = false;  // the target is for value / baseline

    bool HasTarget() const { return target >= 0; }
    bool MetTarget() const
    {
        const double judged = targetIsRatio ? value / baseline : value;
        return higherIsBetter ? judged >= target : judged <= target;
    }
};

// Records a figure, and says on standard error that it was measured.
void add(const Figure& figure);

const std::vector<Figure>& figures();

// The value of the figure measured so far under that name; -1 when there is none.
double figureNamed(const char* name);

} // namespace bench

#endif // CSERIALPORT_BENCH_FIGURES_H
