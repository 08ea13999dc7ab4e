/*
 * Defines the main window's destructor outside the class, with default behaviour.
 */
#include "gui/GUIFrame.h"

GUIFrame::~GUIFrame() = default;
