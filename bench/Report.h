// SPDX-License-Identifier: MIT
// The benchmark's report of its figures: a table of at most 100 columns, or JSON.
#ifndef CSERIALPORT_BENCH_REPORT_H
#define CSERIALPORT_BENCH_REPORT_H

#include <string>

namespace bench
{

// emulated: empty, or what the figures were measured on when an emulator ran them.
void printTable(const std::string& emulated);
void printJson(const std::string& emulated);

} // namespace bench

#endif // CSERIALPORT_BENCH_REPORT_H
