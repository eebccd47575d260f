// SPDX-License-Identifier: MIT
// What the benchmark measures; each adds its figures (Figures.h).
#ifndef CSERIALPORT_BENCH_MEASUREMENTS_H
#define CSERIALPORT_BENCH_MEASUREMENTS_H

namespace bench
{

// 6: resident memory and address space per open port. First: later ports would reuse
// thread stacks that glibc keeps.
void memoryPerPort();
// 1 and 4b: bytes from the master through the port, beside a plain read loop.
void receiveThroughput();
// 2: from the master's write of one byte to the return of a waiting Read.
void readLatency();
// 3: open idle ports against as many bare receive cycles.
void idleCost(int ports);
// 3b: sercat idle against one idle port.
void sercatIdleCost();
// 3c: a key's echo through sercat on a terminal, beside picocom and tio where installed.
void sercatConsole();
// 3e: a session on a terminal whose device hangs up, to its exit, beside picocom (and tio).
void sercatHangUp();
// 3d: sercat from the device to a file, beside the library's own Read loop.
void sercatToFile();
// 3f: the port shared over loopback by sercat --listen, beside ser2net where installed.
void sercatShare();
void sercatRemote();
// 4a: a steady 115200-baud line.
void steadyLine();
// 5: Write to a master that drains continuously.
void writeThroughput();
// 5b: full duplex, a caller writing without pause while input streams in.
void fullDuplex();
// 8: another thread's IsReadEmpty while Read empties a burst, in a process holding a
// heap of heapMiB; left out where the memory is not there.
void readAfterBurst(long heapMiB);
// 8b: the same where every thread shares one malloc arena, measured by a copy of the
// benchmark started with glibc.malloc.arena_max=1 that runs reportBurstInOneArena (its
// figure on standard output; negative where the memory is not there).
void readAfterBurstInOneArena(long heapMiB);
int reportBurstInOneArena(long heapMiB);
// 7: the shipped library's size on flash and in memory.
void librarySize();

} // namespace bench

#endif // CSERIALPORT_BENCH_MEASUREMENTS_H
