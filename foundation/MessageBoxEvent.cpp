/*
 * Stores the message text and its style bits for the handler.
 */
#include "foundation/MessageBoxEvent.h"

MessageBoxEvent::MessageBoxEvent(const wxString& text, int32_t style)
    : text(text), style(style) {}
