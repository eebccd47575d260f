// SPDX-License-Identifier: MIT
#include "Figures.h"

#include <cstdio>

namespace bench
{

namespace
{

std::vector<Figure> g_figures;

} // namespace

void add(const Figure& figure)
{
    g_figures.push_back(figure);
    std::fprintf(stderr, "  measured: %s\n", figure.name.c_str());
}

// The live list, not a copy: a later add may move its elements, so keep no reference to one.
const std::vector<Figure>& figures()
{
    return g_figures;
}

double figureNamed(const char* name)
{
    // In order of recording, so a repeated name gives its first value.
    for (const Figure& figure : figures())
        if (figure.name == name)
            return figure.value;
    return -1;
}

} // namespace bench
