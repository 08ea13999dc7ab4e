/*
 * Joins the details of a failed assertion into one comma-separated text and logs it.
 */
#include "foundation/AssertHandler.h"

#include <wx/log.h>

void assertHandler(const wxString& file, int line, const wxString& function, const wxString& condition,
                   const wxString& message) {
    const wxString text = "assert:" + file + "," + wxString::Format("%i", line) + "," + function + "," +
                          condition + "," + message;
    // __LINE__ is this line; the failing place stands only in the text.
    wxLogger(wxLOG_Message, "Main", __LINE__, "assertHandler", wxLOG_COMPONENT).Log("%s", text);
}
