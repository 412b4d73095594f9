// The columns of the window's report lists (the device list, the update
// history): each as wide as its header and its longest text, and the window
// that holds the list wide enough to show every column.
#pragma once

class wxListCtrl;

// Every column as wide as the wider of its header and its longest text.
void FitColumns(wxListCtrl* list);

// Widens the list's top-level window, within the screen, until every column
// is in sight; never narrows it.
void ShowEveryColumn(wxListCtrl* list);
