#pragma once
// The menu's model: a page of rows, each row its texts, flags and the
// callbacks that show and change the setting it stands for.
#include <functional>
#include <string>
#include <vector>

// One row. Every field starts empty or false.
struct menu_item {
    std::string label;
    std::string help;                       // shown while selected; empty: the page's help
    std::function<std::string()> value;     // value column; empty: none
    std::function<void(int)> change;        // steps the value by -1 or +1
    std::function<void()> activate;         // Enter, Space, South, a click
    bool info = false;                      // can't be selected
    std::function<void()> clear;            // Delete, North
    bool heading = false;
    bool sub = false;
    std::function<std::string()> error;     // a non-empty text adds an error row after this one
    bool separated = false;
};

struct menu_page {
    std::string title;  // shown in the crumb from the second page on; recognises the page for update_page
    std::string help;
    std::vector<menu_item> items;
};

// The lowest index of a row that isn't `info`, or 0 when there is none.
int first_selectable(const menu_page& page);
