#pragma once

#include "core/Controller.h"

class wxCloseEvent;
class wxFrame;
class wxThreadEvent;

// The desktop controller: owns the main window and shows the messages for
// the user. For now the window is an empty frame under the display name;
// the tree of servers and devices and the dialogs come with the desktop
// interface.
class GUIController : public Controller {
public:
    GUIController(const wxString& name, Application* application, bool adminMode);
    // Destroys the main window and drops the bindings.
    ~GUIController() override;

    // Builds and shows the main window (iconised when started minimized).
    void start() override;
    void stop() override;

    void handleShowMainWindow(wxThreadEvent& event);
    void handleDisplayMessageBox(wxThreadEvent& event);

    wxFrame* getMainFrame() const { return mainFrame; }

private:
    void onMainFrameClose(wxCloseEvent& event);

    wxFrame* mainFrame = nullptr;
    bool bound = false;
};
