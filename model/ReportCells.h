#pragma once
#include <QString>
#include <vector>

namespace report {

// One row's texts, in the order of the detail band's items.
using Cells = std::vector<QString>;

} // namespace report
