#pragma once
// Reading and making menu rows in tests of the pages that builders return.
// Header-only: the menu's own tests don't link the support library's board parts.
#include "menu/menu_item.h"

#include <string>
#include <vector>

namespace test_support {

// The labels of a page's rows, in order.
inline std::vector<std::string> labels(const menu_page& page) {
    std::vector<std::string> out;
    for (const menu_item& row : page.items) out.push_back(row.label);
    return out;
}

// A row with a label and nothing else.
inline menu_item labelled(const std::string& label) {
    menu_item row;
    row.label = label;
    return row;
}

} // namespace test_support
