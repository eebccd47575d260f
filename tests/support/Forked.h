// SPDX-License-Identifier: MIT
// Runs a piece of a test in a forked copy of the test process, so that a fault which
// crashes (a null private state used, say) fails the test instead of ending it.
#ifndef CSERIALPORT_TESTS_FORKED_H
#define CSERIALPORT_TESTS_FORKED_H

#include <functional>
#include <string>

struct ForkedResult
{
    int status;         // exit status; 128 + the signal that killed it; -1: did not end in time
    std::string output; // what the body returned
};

// The body runs in the child, which then exits with 0; the child is killed when it has
// not ended within `seconds`.
ForkedResult RunForked(const std::function<std::string()>& body, double seconds);

#endif // CSERIALPORT_TESTS_FORKED_H
