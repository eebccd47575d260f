// SPDX-License-Identifier: MIT
// A parameterised test's case shown by its name: in a failure's message (gtest's PrintTo)
// and in the test's own name. Beside the case's type, in its namespace:
//   NAMED_CASE(ReadCase, name)
// and CaseName<ReadCase> as INSTANTIATE_TEST_SUITE_P's last argument.
#ifndef CSERIALPORT_TESTS_NAMEDCASE_H
#define CSERIALPORT_TESTS_NAMEDCASE_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#define NAMED_CASE(Type, field)                                                                                        \
    inline std::string CaseLabel(const Type& c)                                                                        \
    {                                                                                                                  \
        return c.field;                                                                                                \
    }                                                                                                                  \
    inline void PrintTo(const Type& c, std::ostream* out)                                                              \
    {                                                                                                                  \
        *out << c.field;                                                                                               \
    }

// CaseLabel is found beside the case's type.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    return CaseLabel(info.param);
}

#endif // CSERIALPORT_TESTS_NAMEDCASE_H
