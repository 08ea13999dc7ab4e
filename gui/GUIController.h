#pragma once

#include "core/Controller.h"
#include "foundation/AppEventId.h"
#include "foundation/AppEventSubscription.h"
#include "foundation/RequestDevicePasswordPayload.h"

#include <wx/gdicmn.h>
#include <wx/icon.h>
#include <wx/string.h>
#include <wx/treebase.h>

class CustomLogViewerController;
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>

class ConnectionTreeItemData;
class DeviceEvent;
class DeviceTreeItemData;
class GUIFrame;
class StatisticsViewer;
class ToggleAutoUsePayload;
class ListMessageBox;
class wxCloseEvent;
class wxCommandEvent;
class wxFileSystemHandler;
class wxKeyEvent;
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
    // The open statistics window, or null.
    StatisticsViewer* getStatisticsViewer() const { return statisticsViewer; }
    CustomLogViewerController* getLogViewer() const { return logViewer; }
    // The window of merged messages; made by the first one.
    ListMessageBox* getListMessageBox() const { return listMsgBox.get(); }
    // For tests: pop menus up through this function instead of the screen
    // (a popup runs modally).
    void setMenuPopupForTesting(std::function<void(wxMenu*)> popup) { menuPopupForTesting = std::move(popup); }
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
    // Drops a device row that the tree deletes (alone, with its hub's rows
    // or with the whole tree) from deviceRows.
    void handleTreeItemDeleted(wxTreeEvent& event);
    void handleAutoMinimizeMenuItem(wxCommandEvent& event);
    void handleAlwaysOnTopMenuItem(wxCommandEvent& event);
    void handleStatisticsViewerClose(wxCloseEvent& event);

    // Popup menus of the tree (pruned once at construction; prepared afresh
    // before every showing). The prepare functions return the menu ready to
    // pop up, so that tests can read it without a modal popup.
    void pruneMenu(wxMenu* menu, const wxString& name);
    wxMenu* prepareContextMenu(const wxTreeItemId& item);
    void showContextMenu(const wxTreeItemId& item);
    wxMenu* syncMenuChecks();
    wxMenu* prepareServerMenu(const ConnectionTreeItemData& server);
    wxMenu* prepareDeviceMenu(const DeviceTreeItemData& device);
    void handleTreeItemRightClick(wxTreeEvent& event);
    void handleTreeItemActivated(wxTreeEvent& event);
    // Key chords of the main window, seen before the focused control.
    void handleCharHook(wxKeyEvent& event);

    // Menu commands.
    void handleAutoFindMenuItem(wxCommandEvent& event);
    void handleManualHubsMenuItem(wxCommandEvent& event);
    void handleAutoShareAllMenuItem(wxCommandEvent& event);
    void handleSystemMessagesMenuItem(wxCommandEvent& event);
    void handleSettingsMenuItem(wxCommandEvent& event);
    void handleAboutMenuItem(wxCommandEvent& event);
    void handleExitMenuItem(wxCommandEvent& event);
    void handleAutoShareServerMenuItem(wxCommandEvent& event);
    void handleShareServerMenuItem(wxCommandEvent& event);
    void handleReverseClientsMenuItem(wxCommandEvent& event);
    void handleServerPropertiesMenuItem(wxCommandEvent& event);
    void handleShareMenuItem(wxCommandEvent& event);
    void handleAutoShareDeviceMenuItem(wxCommandEvent& event);
    void handleAutoSharePortMenuItem(wxCommandEvent& event);
    void handleAutoShareDevicePortMenuItem(wxCommandEvent& event);
    void handleIgnoreDeviceMenuItem(wxCommandEvent& event);
    void handleDeviceCustomEventHandlerMenuItem(wxCommandEvent& event);
    void handleHotKeysMenuItem(wxCommandEvent& event);
    void handleDevicePropertiesMenuItem(wxCommandEvent& event);

    // Device commands on the selected rows. The use command's direction is
    // that of the row it was given for: the right-clicked or activated one.
    void toggleUseSelectedDevices(const wxTreeItemId& directionRow);
    void postToggleAutoUse(AppEvent<ToggleAutoUsePayload> event);
    void showDeviceProperties();

    // The first server row with that connection id, or an invalid item.
    wxTreeItemId findConnectionItem(uint16_t connectionId) const;
    // The row of a device of a hub; not ok when the hub lists no such device.
    wxTreeItemId findDeviceItem(uint16_t connectionId, uint32_t address) const;
    static int chooseDeviceImage(const DeviceEvent& device);

private:
    void loadUserInterface();
    bool requireObject(const void* object, const char* name);
    void bindAppEvents();
    void bindUIEvents();
    void createTreeImageList();
    void restoreFrameGeometry();
    // The stored size, or the default when none or one below the minimum is
    // stored, in physical pixels.
    wxSize savedFrameSize() const;
    void addTreeRoot();
    bool autoExpandTree();
    bool isRuleOn(const wxString& key);
    wxArrayTreeItemIds selectedRows();
    // The item data of the first selected row that has any, when it is a
    // Data; null otherwise. The dialogs about one server or one device open
    // for that row only.
    template <class Data>
    Data* firstSelectedData();
    void bindMenuCommands();
    void replaceItemData(const wxTreeItemId& item, wxTreeItemData* data);
    void closeStatisticsViewer();
    // Sorts the hub's device rows once the events queued now are handled.
    void sortDevicesSoon(uint16_t connectionId);
    // One password dialog for one device; posts what the user answered.
    void askForDevicePassword(const RequestDevicePasswordPayload& request);

    GUIFrame* frame = nullptr;
    wxTreeCtrl* treeCtrl = nullptr;
    bool startMinimized = false;
    wxMenu* rootMenu = nullptr;
    wxMenu* serverMenu = nullptr;
    wxMenu* deviceMenu = nullptr;
    CustomLogViewerController* logViewer = nullptr; // the system-messages window, owned
    wxFileSystemHandler* memoryFsHandler = nullptr;
    bool addedPngHandler = false;
    bool xrcLoaded = false;
    // Password requests that came while a password dialog was open: each
    // gets its own dialog after the one before has closed.
    std::deque<RequestDevicePasswordPayload> passwordRequests;
    bool askingForPassword = false;
    // Hubs with new device rows that are not sorted yet.
    std::set<uint16_t> unsortedHubs;
    // Every device row by its hub's connection id and its address: a hub of
    // thousands of devices is not searched row by row for each event.
    std::unordered_map<uint64_t, wxTreeItemId> deviceRows;
    wxIcon icon;
    wxString missingObject; // the first object the user interface lacked
    StatisticsViewer* statisticsViewer = nullptr; // at most one, not modal
    wxString lastCustomEvent; // the default of the next custom-event prompt
    std::unique_ptr<ListMessageBox> listMsgBox;
    std::function<void(wxMenu*)> menuPopupForTesting;
    // The row the shown context menu was prepared for: its commands act in
    // that row's direction, whichever row has the keyboard focus.
    wxTreeItemId menuRow;
    // Last: they unbind before the members their handlers use go.
    AppEventSubscription appEvents;             // on the application object
    AppEventSubscription uiEvents;              // on the frame, while it lives
    AppEventSubscription statisticsViewerEvents; // its close, while it is open
};
