#pragma once

#include "core/Controller.h"

#include <wx/icon.h>
#include <wx/string.h>
#include <wx/treebase.h>

class DeviceEvent;
class GUIFrame;
class wxCloseEvent;
class wxCommandEvent;
class wxFileSystemHandler;
class wxMenu;
class wxSizeEvent;
class wxThreadEvent;
class wxTreeCtrl;
class wxTreeEvent;

// The desktop controller: the one object through which the client core
// drives the desktop. It owns the main window with the tree of hubs and
// devices and the three popup menus of the tree; it learns of servers and
// devices only from application events and sends every request to the core
// as an application event. Main thread only.
class GUIController : public Controller {
public:
    // Loads the user interface and builds the hidden main window; start
    // shows it.
    GUIController(const wxString& name, Application* application, bool adminMode);
    ~GUIController() override;

    // Shows the main window, iconized when started minimized (-g) or when
    // /General/AutoMinimize says so.
    void start() override;
    // Unbinds the application events, saves the window position and
    // destroys the main window.
    void stop() override;

    // The display name: the caption of every message box and prompt.
    static wxString productName();
    // An icon from an embedded PNG resource (an empty icon when the
    // resource is missing or no image).
    static wxIcon loadResourceIcon(const wxString& name);

    // For tests: the user-interface description to load instead of the
    // embedded one (empty restores the embedded one).
    static void setUserInterfaceTextForTesting(const wxString& text);

    GUIFrame* getFrame() const { return frame; }
    wxTreeCtrl* getTreeCtrl() const { return treeCtrl; }
    wxMenu* getRootMenu() const { return rootMenu; }
    wxMenu* getServerMenu() const { return serverMenu; }
    wxMenu* getDeviceMenu() const { return deviceMenu; }
    // False when the embedded user interface lacked one of its objects;
    // start then tells the user and asks the core to exit.
    bool isUserInterfaceLoaded() const { return missingObject.empty(); }

    // Application events (bound on the application object).
    void handleConnectionEvent(wxThreadEvent& event);
    void handleDeviceEvent(wxThreadEvent& event);
    void handleShowAbout(wxThreadEvent& event);
    void handleShowMainWindow(wxThreadEvent& event);
    void handleLookupStatusText(wxThreadEvent& event);
    void handleHideMainWindow(wxThreadEvent& event);
    void handleDisplaySingleMessageBox(wxThreadEvent& event);
    void handleDisplayCoalescableMessageBox(wxThreadEvent& event);
    void handleStartServerAdmin(wxThreadEvent& event);
    void handleRequestDevicePassword(wxThreadEvent& event);
    void handleShowStatistics(wxThreadEvent& event);
    void handleManageIgnoredDevices(wxThreadEvent& event);
    void handleDeviceComPortName(wxThreadEvent& event);

    // Frame, tree and root-menu handlers.
    void handleFrameSize(wxSizeEvent& event);
    void handleFrameClose(wxCloseEvent& event);
    void handleTreeItemCollapsed(wxTreeEvent& event);
    void handleTreeSelectionChanged(wxTreeEvent& event);
    void handleAutoMinimizeMenuItem(wxCommandEvent& event);
    void handleAlwaysOnTopMenuItem(wxCommandEvent& event);

    // The first server row with that connection id, or an invalid item.
    wxTreeItemId findConnectionItem(uint16_t connectionId) const;
    static int chooseDeviceImage(const DeviceEvent& device);

private:
    void loadUserInterface();
    bool requireObject(const void* object, const char* name);
    void bindAppEvents();
    void unbindAppEvents();
    void bindUIEvents();
    void unbindUIEvents();
    void createTreeImageList();
    void restoreFrameGeometry();
    void addTreeRoot();
    bool autoExpandTree();
    void replaceItemData(const wxTreeItemId& item, wxTreeItemData* data);

    GUIFrame* frame = nullptr;
    wxTreeCtrl* treeCtrl = nullptr;
    bool startMinimized = false;
    wxMenu* rootMenu = nullptr;
    wxMenu* serverMenu = nullptr;
    wxMenu* deviceMenu = nullptr;
    wxFileSystemHandler* memoryFsHandler = nullptr;
    bool addedPngHandler = false;
    bool xrcLoaded = false;
    wxIcon icon;
    bool appEventsBound = false;
    bool uiEventsBound = false;
    wxString missingObject; // the first object the user interface lacked
};
