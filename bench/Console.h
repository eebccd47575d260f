// SPDX-License-Identifier: MIT
// A terminal program on a console of the benchmark's own (a pty it types on and reads
// the screen from), and a key's echo timed on it.
#ifndef CSERIALPORT_BENCH_CONSOLE_H
#define CSERIALPORT_BENCH_CONSOLE_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace bench
{

// A program with the console's slave as its terminal (standard input and output),
// its standard error thrown away.
pid_t startOnTerminal(const std::vector<std::string>& argv, const std::string& terminal);
// Everything the master has now, thrown away.
void drain(int master);
// From the key written to the terminal to its echo read back from it, in ms; -1 when it
// did not come within 2 s.
double keyToEcho(int console, char key);

struct Echoes
{
    double steadyMedian = -1, steadyMax = -1, quietMedian = -1, quietMax = -1;
};

// The median and the largest of the samples; left as they are when one is missing (-1).
void medianAndMax(std::vector<double> samples, double& median, double& most);

} // namespace bench

#endif // CSERIALPORT_BENCH_CONSOLE_H
