// The name of a case of a table (a parameterised test), its row's own: for the name generator of
// INSTANTIATE_TEST_SUITE_P, whose rows have a name.
#pragma once

#include <string>

namespace drux::test {

inline constexpr auto caseName = [](const auto& row) { return std::string(row.param.name); };

}  // namespace drux::test
