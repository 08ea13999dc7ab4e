#include "gui/ScreenFit.h"

#include <wx/display.h>
#include <wx/font.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <memory>

namespace screenfit {

namespace {
// Room in a title bar for the window manager's icon and buttons.
constexpr int TITLE_BAR_EXTRA_DIP = 150;
} // namespace

wxString quoted(const wxString& text, size_t maxChars) {
    if (text.length() <= maxChars)
        return text;
    return text.Left(maxChars) + wxString::FromUTF8(" \u2026") +
           wxString::Format(" (%lu more characters)", static_cast<unsigned long>(text.length() - maxChars));
}

wxRect workArea(const wxWindow* window) {
    int index = window ? wxDisplay::GetFromWindow(window) : wxNOT_FOUND;
    if (index == wxNOT_FOUND)
        index = 0;
    return wxDisplay(unsigned(index)).GetClientArea();
}

void showValue(wxTextCtrl* control, const wxString& text, int maxWidth) {
    if (!control)
        return;
    control->ChangeValue(text);
    const int whole = control->GetTextExtent(text).GetWidth() + control->FromDIP(10);
    const int width = std::min(whole, maxWidth);
    if (width > control->GetBestSize().GetWidth())
        control->SetMinSize(wxSize(width, -1));
    // Cut: the whole text is at hand under the pointer, and in the control.
    control->SetToolTip(whole > maxWidth ? text : wxString());
    control->SetInsertionPoint(0);
}

void widenForTitle(wxTopLevelWindow& window) {
    wxFont bold = window.GetFont();
    bold.MakeBold();
    int titleWidth = 0, titleHeight = 0;
    window.GetTextExtent(window.GetTitle(), &titleWidth, &titleHeight, nullptr, nullptr, &bold);
    const int needed = titleWidth + window.FromDIP(TITLE_BAR_EXTRA_DIP);
    const wxRect area = workArea(&window);
    const int width = std::min(needed, area.GetWidth());
    const wxSize size = window.GetSize();
    if (width <= size.GetWidth())
        return;
    window.SetMinSize(wxSize(width, window.GetMinSize().GetHeight()));
    window.SetSize(wxSize(width, size.GetHeight()));
}

void keepWithinScreen(wxTopLevelWindow& window) {
    const wxRect area = workArea(&window);
    wxRect rect = window.GetRect();
    if (rect.GetWidth() <= area.GetWidth() && rect.GetHeight() <= area.GetHeight() && area.Contains(rect))
        return;
    const wxSize size(std::min(rect.GetWidth(), area.GetWidth()), std::min(rect.GetHeight(), area.GetHeight()));
    const wxSize minSize = window.GetMinSize();
    window.SetMinSize(wxSize(minSize.GetWidth() < 0 ? -1 : std::min(minSize.GetWidth(), size.GetWidth()),
                             minSize.GetHeight() < 0 ? -1 : std::min(minSize.GetHeight(), size.GetHeight())));
    window.SetMaxSize(area.GetSize());
    window.SetSize(size);
    rect = wxRect(window.GetPosition(), size);
    int x = std::max(area.GetLeft(), std::min(rect.GetLeft(), area.GetRight() - size.GetWidth() + 1));
    int y = std::max(area.GetTop(), std::min(rect.GetTop(), area.GetBottom() - size.GetHeight() + 1));
    window.Move(x, y);
}

void keepFitted(wxTopLevelWindow& window) {
    const auto fit = [&window] { window.Fit(); };
    // The too small size last answered with a fit: when the fit leaves it
    // so (a screen too small, a window manager that refuses), it stays.
    auto answered = std::make_shared<wxSize>(wxDefaultSize);
    window.Bind(wxEVT_SIZE, [&window, fit, answered](wxSizeEvent& event) {
        event.Skip();
        wxSizer* sizer = window.GetSizer();
        if (!sizer)
            return;
        const wxSize client = window.GetClientSize();
        const wxSize needed = sizer->GetMinSize();
        if (client.GetWidth() >= needed.GetWidth() && client.GetHeight() >= needed.GetHeight()) {
            *answered = wxDefaultSize;
            return;
        }
        if (client == *answered)
            return;
        *answered = client;
        window.CallAfter(fit);
    });
    window.CallAfter(fit);
}

} // namespace screenfit
