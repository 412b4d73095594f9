#include "ui/ListColumns.h"

#include <algorithm>

#include <wx/display.h>
#include <wx/listctrl.h>
#include <wx/settings.h>
#include <wx/toplevel.h>

void FitColumns(wxListCtrl* list) {
    for (int column = 0; column < list->GetColumnCount(); ++column) {
        list->SetColumnWidth(column, wxLIST_AUTOSIZE);
        const int contents = list->GetColumnWidth(column);
        list->SetColumnWidth(column, wxLIST_AUTOSIZE_USEHEADER);
        const int header = list->GetColumnWidth(column);
        list->SetColumnWidth(column, std::max(contents, header));
    }
}

void ShowEveryColumn(wxListCtrl* list) {
    int columns = 0;
    for (int column = 0; column < list->GetColumnCount(); ++column)
        columns += list->GetColumnWidth(column);
    // Room for a vertical scroll bar, should the rows need one.
    const int wanted = columns + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, list);
    const int missing = wanted - list->GetClientSize().x;
    wxWindow* top = wxGetTopLevelParent(list);
    if (missing <= 0 || top == nullptr) return;
    const wxRect screen = wxDisplay(top).GetClientArea();
    const wxSize size = top->GetSize();
    const int width = std::min(size.x + missing, screen.width);
    if (width <= size.x) return;
    top->SetSize(width, size.y);
    // Kept on the screen when it grew past its right edge.
    const wxPoint at = top->GetPosition();
    if (at.x + width > screen.GetRight())
        top->Move(std::max(screen.x, screen.GetRight() - width), at.y);
}
