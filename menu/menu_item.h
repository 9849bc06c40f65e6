#pragma once
// One row of an in-game menu page and the page itself: plain values whose
// behaviour lives in callbacks that capture the host's objects.
#include <functional>
#include <string>
#include <vector>

struct menu_item {
    std::string label;
    std::string help;                    // empty: the page's help is shown
    std::function<std::string()> value;  // empty: no value column
    std::function<void(int)> change;     // step -1 or +1
    std::function<void()> activate;
    bool info = false;                   // not selectable
    std::function<void()> clear;
    bool heading = false;
    bool sub = false;
    std::function<std::string()> error;  // non-empty text: an error row follows
    bool separated = false;
};

struct menu_page {
    std::string title;
    std::string help;
    std::vector<menu_item> items;
};
