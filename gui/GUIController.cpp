/*
 * Runs the client's main window: a tree with one root, server connections below it and devices
 * below those, plus popup menus, key chords and dialogs. News reaches it as application events,
 * whose payloads are copied into the rows' item data; commands read that data back from the
 * selected rows and mostly leave again as posted events. The constructor loads the interface and
 * builds the frame, start() shows it, and stop() saves its position and destroys it. Modal dialogs
 * run a nested event loop inside their handler, so rows can change or vanish while one is open.
 */
#include "gui/GUIController.h"

#include "admin/ServerAdminController.h"
#include "foundation/ProductInfo.h"
#include "gui/AboutController.h"
#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/AppExitRequestPayload.h"
#include "foundation/Application.h"
#include "foundation/ConfigKey.h"
#include "foundation/ConnectionEvent.h"
#include "foundation/QualifiedAddressPayload.h"
#include "foundation/ToggleAutoUsePayload.h"
#include "foundation/DeviceEvent.h"
#include "foundation/IgnoreDevicePayload.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/RequestDevicePasswordPayload.h"
#include "foundation/ResourcePack.h"
#include "foundation/StartServerAdminPayload.h"
#include "foundation/StringPayload.h"
#include "foundation/Translation.h"
#include "gui/CommandRules.h"
#include "gui/ConnectionTreeItemData.h"
#include "gui/CustomLogViewerController.h"
#include "gui/DevicePropertiesController.h"
#include "gui/DeviceTreeItemData.h"
#include "gui/HotKeysController.h"
#include "gui/GUIFrame.h"
#include "gui/ManageIgnoresDialogController.h"
#include "gui/ListMessageBox.h"
#include "gui/MenuRules.h"
#include "gui/ReverseClientsDialogController.h"
#include "gui/RootTreeItemData.h"
#include "gui/ServerPropertiesController.h"
#include "gui/SettingsDialogController.h"
#include "gui/SpecifyHubsDialogController.h"
#include "gui/StatisticsViewer.h"
#include "gui/SaveablePasswordDialog.h"
#include "gui/TreeRules.h"

#include <wx/app.h>
#include <wx/display.h>
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/mstream.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/textdlg.h>
#include <wx/treectrl.h>
#include <wx/xrc/xmlres.h>

#include <climits>

namespace {

const char XRC_NAME[] = "UserInterface.xrc";
// Must name the same file as XRC_NAME: the text is stored in the memory file system under the name
// and loaded, and later unloaded, through this URL.
const char XRC_URL[] = "memory:UserInterface.xrc";
const char ICON_NAME[] = "usb.png";
// The name wxPNGHandler gives itself. FindHandler and RemoveHandler look handlers up by this text,
// so another spelling would find nothing.
const char PNG_HANDLER_NAME[] = "PNG file";

// Holds the text set by setUserInterfaceTextForTesting. It is read once for each controller, in
// loadUserInterface, so it has to be set before the controller is constructed; while it is empty
// the built-in resource is used.
wxString& userInterfaceOverride() {
    static wxString text;
    return text;
}

// The main window's default size and its smallest (device-independent
// pixels): below it the tree shows no row. A size below it is neither taken
// from the configuration nor written there: such sizes come from the window
// system while the window is being iconized or brought back.
const wxSize DEFAULT_FRAME_SIZE(400, 250);
const wxSize MIN_FRAME_SIZE(160, 80);

// The style the XRC description gives the main frame, and the one it gets.
const char DESCRIBED_FRAME_STYLE[] = "wxCAPTION|wxCLOSE_BOX|wxRESIZE_BORDER|wxFRAME_NO_TASKBAR";
// Put in by plain text replacement in loadUserInterface. The described style must match character
// for character, order of the flags included, or the frame silently keeps the style of the
// description.
const char SHOWN_FRAME_STYLE[] = "wxCAPTION|wxRESIZE_BORDER|wxMINIMIZE_BOX";

// Decodes a resource into a bitmap. A missing resource and undecodable data both give an invalid
// bitmap and no message, so callers test IsOk() and choose their own substitute.
wxBitmap loadResourceBitmap(const wxString& name) {
    const wxString text = getResource(name);
    if (text.empty())
        return wxBitmap();
    // One character per byte: the text's 8-bit form is the file again.
    const wxScopedCharBuffer bytes = text.mb_str(wxConvISO8859_1);
    wxMemoryInputStream stream(bytes.data(), bytes.length());
    // Read with a handler of its own, so that icons load whether or not the
    // PNG handler is registered.
    wxPNGHandler png;
    wxImage image;
    if (!png.LoadFile(&image, stream, false) || !image.IsOk())
        return wxBitmap();
    return wxBitmap(image);
}

} // namespace

GUIController::GUIController(const wxString& name, Application* application, bool adminMode)
    : Controller(name, application, adminMode) {
    // Has to come first: the frame and the menus below are looked up in the resource that this
    // call loads, and xrcLoaded tells whether they can be.
    loadUserInterface();
    frame = new GUIFrame;
    if (!xrcLoaded || !wxXmlResource::Get()->LoadFrame(frame, nullptr, "mainFrame")) {
        // An empty frame stands in so that nothing touches a null window.
        requireObject(nullptr, "mainFrame");
        frame->Create(nullptr, wxID_ANY, productName());
    }
    // Only remembered here; start() combines it with the saved setting when the window is first
    // shown.
    startMinimized = application && application->startMinimized;
    wxTheApp->SetTopWindow(frame);
    treeCtrl = wxDynamicCast(frame->FindWindow(XRCID("treeCtrl")), wxTreeCtrl);
    if (requireObject(treeCtrl, "treeCtrl") == false) {
        // A plain tree takes the place of the missing one, so that the later steps of this
        // constructor have a tree to work on. The miss is already recorded, and start() will
        // report it instead of showing the window.
        treeCtrl = new wxTreeCtrl(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                  wxTR_DEFAULT_STYLE | wxTR_MULTIPLE);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(treeCtrl, 1, wxEXPAND);
        frame->SetSizer(sizer);
    }
    if (xrcLoaded) {
        // Loaded without a parent or menu bar. They stay the controller's own for its whole life,
        // are popped up again and again, and are deleted in the destructor.
        rootMenu = wxXmlResource::Get()->LoadMenu("RootMenu");
        serverMenu = wxXmlResource::Get()->LoadMenu("ServerMenu");
        deviceMenu = wxXmlResource::Get()->LoadMenu("DeviceMenu");
    }
    // All three are checked, so each missing menu gets its own log line, while requireObject keeps
    // the first missing name for the message in start().
    requireObject(rootMenu, "RootMenu");
    requireObject(serverMenu, "ServerMenu");
    requireObject(deviceMenu, "DeviceMenu");
    // Built before the frame takes its saved geometry: the window sits
    // beside the freshly loaded frame. The controller's name is the log
    // target.
    logViewer = new CustomLogViewerController(frame, name);
    // Done once, before any popup. Items removed here are gone for good, which is why setItem
    // accepts that an item is not found.
    pruneMenu(rootMenu, "RootMenu");
    pruneMenu(serverMenu, "ServerMenu");
    pruneMenu(deviceMenu, "DeviceMenu");
    bindAppEvents();
    // The images go in before the root row, which refers to one of them by index.
    createTreeImageList();
    icon = loadResourceIcon(ICON_NAME);
    restoreFrameGeometry();
    addTreeRoot();
    // The window's own handlers come last, when the geometry is set and the root row exists;
    // several of them ask the tree for its root.
    bindUIEvents();
}

// Works with or without an earlier stop(): what stop() already released is null or empty by now
// and is passed over. The handlers are unbound first, so that nothing calls into this object while
// its windows are taken down.
GUIController::~GUIController() {
    appEvents.clear();
    uiEvents.clear();
    closeStatisticsViewer();
    delete logViewer;
    logViewer = nullptr;
    // A child of the frame: gone before it.
    listMsgBox.reset();
    if (frame) {
        frame->Destroy();
        frame = nullptr;
    }
    // The popup menus never belonged to a window, so no window deletes them. A menu that was not
    // loaded is null, which delete accepts.
    delete rootMenu;
    delete serverMenu;
    delete deviceMenu;
    // The resource is unloaded while its memory file still exists; the files and then their
    // handler go after it.
    if (xrcLoaded)
        wxXmlResource::Get()->Unload(XRC_URL);
    if (memoryFsHandler) {
        wxMemoryFSHandler::RemoveFile(XRC_NAME);
        wxMemoryFSHandler::RemoveFile(ICON_NAME);
        // RemoveHandler only takes the handler out of the list and returns it, so it still has to
        // be deleted.
        delete wxFileSystem::RemoveHandler(memoryFsHandler);
        memoryFsHandler = nullptr;
    }
    // Removed only if this controller added it: the handler list is shared by the whole process,
    // and a handler found there at the start stays.
    if (addedPngHandler)
        wxImage::RemoveHandler(PNG_HANDLER_NAME);
}

void GUIController::setUserInterfaceTextForTesting(const wxString& text) {
    userInterfaceOverride() = text;
}

// Reports whether a part of the interface was found. Each miss is logged, but only the first name
// is stored, and a stored name makes start() show an error and request the exit. The constructor
// goes on after a miss with substitutes or null menus.
bool GUIController::requireObject(const void* object, const char* name) {
    if (object)
        return true;
    wxLogError("The user interface has no \"%s\"", name);
    if (missingObject.empty())
        missingObject = name;
    return false;
}

void GUIController::loadUserInterface() {
    static bool xrcHandlersReady = false;
    // The resource object is shared by the whole process, so its handlers are added once and not
    // again for a second controller.
    if (!xrcHandlersReady) {
        wxXmlResource::Get()->InitAllHandlers();
        xrcHandlersReady = true;
    }
    if (!wxImage::FindHandler(PNG_HANDLER_NAME)) {
        wxImage::AddHandler(new wxPNGHandler);
        addedPngHandler = true;
    }
    // This controller keeps the pointer because the memory files are served only while the handler
    // is registered; the destructor takes it out again.
    memoryFsHandler = new wxMemoryFSHandler;
    wxFileSystem::AddHandler(memoryFsHandler);

    wxString text = userInterfaceOverride().empty() ? getResource(XRC_NAME) : userInterfaceOverride();
    // Keys are translated in the raw description before it is parsed, so the frame, menus and
    // dialogs loaded from it later already carry translated labels.
    text = translateKeysInText(text);
    text.Replace(DESCRIBED_FRAME_STYLE, SHOWN_FRAME_STYLE);
    const wxScopedCharBuffer utf8 = text.utf8_str();
    // AddFile stores its own copy of the bytes, so the conversion buffer may end with this
    // function.
    wxMemoryFSHandler::AddFile(XRC_NAME, utf8.data(), utf8.length());
    const wxString iconText = getResource(ICON_NAME);
    // The icon's text holds one character per byte, and ISO 8859-1 turns it back into those bytes.
    // UTF-8, as used for the description, would make two bytes of each character above 127 and
    // spoil the image.
    const wxScopedCharBuffer iconBytes = iconText.mb_str(wxConvISO8859_1);
    wxMemoryFSHandler::AddFile(ICON_NAME, iconBytes.data(), iconBytes.length());
    xrcLoaded = wxXmlResource::Get()->Load(XRC_URL);
    if (!xrcLoaded)
        wxLogError("The user interface description could not be loaded");
}

wxString GUIController::productName() {
    return ::PRODUCT_NAME;
}

wxIcon GUIController::loadResourceIcon(const wxString& name) {
    wxIcon result;
    const wxBitmap bitmap = loadResourceBitmap(name);
    // A missing or broken image gives an empty icon instead of an error.
    if (bitmap.IsOk())
        result.CopyFromBitmap(bitmap);
    return result;
}

// Bound in this order; the subscription unbinds them newest first.
void GUIController::bindAppEvents() {
    appEvents.on(APP_EVENT_CONNECTION_STATE, &GUIController::handleConnectionEvent, this);
    appEvents.on(APP_EVENT_DEVICE_STATE, &GUIController::handleDeviceEvent, this);
    appEvents.on(APP_EVENT_SHOW_ABOUT, &GUIController::handleShowAbout, this);
    appEvents.on(APP_EVENT_SHOW_MAIN_WINDOW, &GUIController::handleShowMainWindow, this);
    appEvents.on(APP_EVENT_LOOKUP_STATUS_TEXT, &GUIController::handleLookupStatusText, this);
    appEvents.on(APP_EVENT_HIDE_MAIN_WINDOW, &GUIController::handleHideMainWindow, this);
    appEvents.on(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX, &GUIController::handleDisplaySingleMessageBox, this);
    appEvents.on(APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX, &GUIController::handleDisplayCoalescableMessageBox,
                 this);
    appEvents.on(APP_EVENT_START_SERVER_ADMIN, &GUIController::handleStartServerAdmin, this);
    appEvents.on(APP_EVENT_REQUEST_DEVICE_PASSWORD, &GUIController::handleRequestDevicePassword, this);
    appEvents.on(APP_EVENT_SHOW_STATISTICS, &GUIController::handleShowStatistics, this);
    appEvents.on(APP_EVENT_MANAGE_IGNORED_DEVICES, &GUIController::handleManageIgnoredDevices, this);
    appEvents.on(APP_EVENT_DEVICE_COM_PORT_NAME, &GUIController::handleDeviceComPortName, this);
}

void GUIController::bindUIEvents() {
    uiEvents.bind(frame, wxEVT_SIZE, &GUIController::handleFrameSize, this, frame->GetId());
    uiEvents.bind(frame, wxEVT_CLOSE_WINDOW, &GUIController::handleFrameClose, this, frame->GetId());
    uiEvents.bind(frame, wxEVT_CHAR_HOOK, &GUIController::handleCharHook, this);
    // Tree events rise from the tree to the frame, where they are caught. The tree's id keeps out
    // the events of other controls.
    const int tree = treeCtrl->GetId();
    uiEvents.bind(frame, wxEVT_TREE_ITEM_RIGHT_CLICK, &GUIController::handleTreeItemRightClick, this, tree);
    uiEvents.bind(frame, wxEVT_TREE_ITEM_COLLAPSED, &GUIController::handleTreeItemCollapsed, this, tree);
    uiEvents.bind(frame, wxEVT_TREE_ITEM_ACTIVATED, &GUIController::handleTreeItemActivated, this, tree);
    uiEvents.bind(frame, wxEVT_TREE_SEL_CHANGED, &GUIController::handleTreeSelectionChanged, this, tree);
    uiEvents.bind(frame, wxEVT_TREE_DELETE_ITEM, &GUIController::handleTreeItemDeleted, this, tree);
    uiEvents.bind(frame, wxEVT_MENU, &GUIController::handleAutoMinimizeMenuItem, this, XRCID("autoMinimizeMenuItem"));
    uiEvents.bind(frame, wxEVT_MENU, &GUIController::handleAlwaysOnTopMenuItem, this, XRCID("alwaysOnTopMenuItem"));
    bindMenuCommands();
}

void GUIController::restoreFrameGeometry() {
    frame->SetIcon(icon);
    // The minimum is set before the size, so the size that follows already falls under it.
    frame->SetMinSize(frame->FromDIP(MIN_FRAME_SIZE));
    frame->SetSize(savedFrameSize());
    frame->SetTitle(productName());
    const long x = application->configGetLong("/General/MainFrameX", 0);
    const long y = application->configGetLong("/General/MainFrameY", 0);
    // The default 0 counts as no saved position. The point must also lie on a display that exists
    // now: a position saved on a screen that has since been unplugged is dropped and the window is
    // centred.
    if (x > 0 && y > 0 && wxDisplay::GetFromPoint(wxPoint(int(x), int(y))) != wxNOT_FOUND)
        frame->Move(int(x), int(y));
    else
        frame->Centre(wxBOTH);
    if (application->configGetBool("/General/AlwaysOnTop", false))
        frame->SetWindowStyleFlag(frame->GetWindowStyleFlag() | wxSTAY_ON_TOP);
}

void GUIController::start() {
    // After stop() there is no frame any more, and nothing to start.
    if (!frame)
        return;
    if (!missingObject.empty()) {
        // A build without its user interface: say so and leave.
        wxMessageBox(wxString::Format("The user interface is incomplete (\"%s\" is missing).", missingObject),
                     productName(), wxOK | wxICON_ERROR);
        AppEventBus::post(APP_EVENT_EXIT_REQUEST, AppExitRequestPayload(false));
        return;
    }
    // Either the start option or the saved setting is enough to start iconized.
    const bool minimize = startMinimized || application->configGetBool("/General/AutoMinimize", false);
    frame->Show(true);
    if (minimize)
        frame->Iconize(true);
}

// Takes the window down in a fixed order: application events off, position saved, window events
// off, dependent windows closed, frame destroyed. A second call finds no frame and leaves early.
// The menus and the loaded resource stay until the destructor.
void GUIController::stop() {
    appEvents.clear();
    if (logViewer)
        logViewer->unbindAppEvents();
    if (!frame)
        return;
    // Read while the frame still exists. The size needs no saving here, because handleFrameSize
    // writes it at each change that counts.
    const wxPoint position = frame->GetPosition();
    application->configWriteInt("/General/MainFrameX", position.x, false);
    application->configWriteInt("/General/MainFrameY", position.y, false);
    // Unbound before Destroy(), since a destroyed tree deletes its rows and handleTreeItemDeleted
    // would then use a tree pointer that is already null.
    uiEvents.clear();
    closeStatisticsViewer();
    listMsgBox.reset();
    frame->Destroy();
    frame = nullptr;
    treeCtrl = nullptr;
    // Emptied by hand: with the window events unbound, no row deletion takes the entries out one
    // by one.
    deviceRows.clear();
}

wxSize GUIController::savedFrameSize() const {
    const long width = application->configGetLong("/General/MainFrameWidth", DEFAULT_FRAME_SIZE.x);
    const long height = application->configGetLong("/General/MainFrameHeight", DEFAULT_FRAME_SIZE.y);
    // One bad side rejects the pair: a saved 150 x 300 gives the default 400 x 250, because 150 is
    // below the minimum width of 160. The upper limit keeps the narrowing to int below from
    // changing the number.
    if (width < MIN_FRAME_SIZE.x || height < MIN_FRAME_SIZE.y || width > INT_MAX || height > INT_MAX)
        return frame->FromDIP(DEFAULT_FRAME_SIZE);
    return frame->FromDIP(wxSize(int(width), int(height)));
}

// Lays out the contents on each size event, but writes the size to the configuration only for a
// visible, not iconized window of at least the minimum size.
void GUIController::handleFrameSize(wxSizeEvent& event) {
    frame->Layout();
    // The sizes of an iconized or hidden window, and the transient ones
    // below the minimum, are not the user's.
    const wxSize size = event.GetSize();
    const wxSize minimum = frame->FromDIP(MIN_FRAME_SIZE);
    if (frame->IsIconized() || !frame->IsShown() || size.x < minimum.x || size.y < minimum.y)
        return;
    application->configWriteInt("/General/MainFrameWidth", size.GetWidth(), false);
    application->configWriteInt("/General/MainFrameHeight", size.GetHeight(), false);
}

void GUIController::handleFrameClose(wxCloseEvent& event) {
    // Closing only hides the window; leaving is the Exit item or the
    // local API.
    if (event.CanVeto())
        event.Veto();
    frame->Hide();
}

void GUIController::handleShowMainWindow(wxThreadEvent& event) {
    event.Skip();
    if (!frame)
        return;
    // Shown before it is restored and raised, as the window may be hidden, iconized or both.
    frame->Show(true);
    frame->Iconize(false);
    // Brought back from an iconized start, the window may have been given
    // a size of a title bar only: it gets its saved or default size.
    const wxSize minimum = frame->FromDIP(MIN_FRAME_SIZE);
    const wxSize size = frame->GetSize();
    // One side below the minimum is enough, for example a window 300 wide but only 30 high.
    if (size.x < minimum.x || size.y < minimum.y)
        frame->SetSize(savedFrameSize());
    frame->Raise();
    frame->SetFocus();
}

void GUIController::handleHideMainWindow(wxThreadEvent& event) {
    event.Skip();
    if (frame)
        frame->Hide();
}

void GUIController::handleAutoMinimizeMenuItem(wxCommandEvent&) {
    // Flips the saved setting only. The window as it stands does not change; start() reads the
    // setting the next time.
    const bool value = application->configGetBool("/General/AutoMinimize", false);
    application->configWriteBool("/General/AutoMinimize", !value);
}

void GUIController::handleAlwaysOnTopMenuItem(wxCommandEvent&) {
    const bool value = application->configGetBool("/General/AlwaysOnTop", false);
    application->configWriteBool("/General/AlwaysOnTop", !value);
    long style = frame->GetWindowStyleFlag();
    // Here value is still the old setting, so true means that the flag is now taken away. Unlike
    // the other toggle, this one also takes effect at once.
    if (value)
        style &= ~long(wxSTAY_ON_TOP);
    else
        style |= wxSTAY_ON_TOP;
    frame->SetWindowStyleFlag(style);
}

// ---- The tree ----------------------------------------------------------------

void GUIController::createTreeImageList() {
    // The position in this list is the image number that treerules hands out for rows, so the list
    // must hold IMAGE_COUNT entries in exactly that order.
    auto* images = new wxImageList(16, 16, true, treerules::IMAGE_COUNT);
    for (int i = 0; i < treerules::IMAGE_COUNT; ++i) {
        // A resource that cannot be read still adds an entry, a blank one; leaving it out would
        // shift each later image by one place. Images of another size are scaled, because the list
        // takes 16 x 16 only.
        wxBitmap bitmap = loadResourceBitmap(treerules::treeImageResource(i));
        if (!bitmap.IsOk())
            bitmap = wxBitmap(16, 16);
        else if (bitmap.GetWidth() != 16 || bitmap.GetHeight() != 16)
            bitmap = wxBitmap(bitmap.ConvertToImage().Scale(16, 16, wxIMAGE_QUALITY_HIGH));
        images->Add(bitmap);
    }
    // AssignImageList, unlike SetImageList, hands the list over to the tree, which deletes it.
    treeCtrl->AssignImageList(images);
}

void GUIController::addTreeRoot() {
    treeCtrl->AddRoot(translate("TREE_ROOT_LABEL"), treerules::IMAGE_ROOT, treerules::IMAGE_ROOT,
                      new RootTreeItemData);
}

bool GUIController::autoExpandTree() {
    return application->configGetBool("/General/AutoExpandTree", true);
}

void GUIController::replaceItemData(const wxTreeItemId& item, wxTreeItemData* data) {
    // The tree control does not delete the data it replaces.
    wxTreeItemData* old = treeCtrl->GetItemData(item);
    // The new data is set before the old is deleted, so the tree never points to freed memory.
    // Pointers to the old data are dead after this call, and callers copy what they still need
    // beforehand.
    treeCtrl->SetItemData(item, data);
    delete old;
}

// Walks the rows directly under the root and compares connection ids. Rows with other data are
// passed over. When no row matches, the returned item is invalid, so callers test IsOk().
wxTreeItemId GUIController::findConnectionItem(uint16_t connectionId) const {
    const wxTreeItemId root = treeCtrl->GetRootItem();
    wxTreeItemIdValue cookie;
    for (wxTreeItemId item = treeCtrl->GetFirstChild(root, cookie); item.IsOk();
         item = treeCtrl->GetNextChild(root, cookie)) {
        auto* data = dynamic_cast<ConnectionTreeItemData*>(treeCtrl->GetItemData(item));
        if (data && data->connectionId == connectionId)
            return item;
    }
    return wxTreeItemId();
}

namespace {

// Puts the connection id above the 32 address bits, so that equal addresses on different
// connections do not collide: connection 2 with address 3 gives 2 * 4294967296 + 3 = 8589934595.
// The widening cast comes before the shift, which would otherwise exceed the narrower type.
uint64_t deviceRowKey(uint16_t connectionId, uint32_t address) {
    return uint64_t(connectionId) << 32 | address;
}

} // namespace

// Looks the row up in a map instead of walking the tree. The map stays right because
// handleDeviceEvent enters each row it appends and handleTreeItemDeleted takes rows out as the
// tree deletes them. No entry gives an invalid item.
wxTreeItemId GUIController::findDeviceItem(uint16_t connectionId, uint32_t address) const {
    const auto row = deviceRows.find(deviceRowKey(connectionId, address));
    return row == deviceRows.end() ? wxTreeItemId() : row->second;
}

// Keeps deviceRows in step with the tree, whether a row is deleted alone or together with its hub.
// It relies on the item's data still being readable during the delete event.
void GUIController::handleTreeItemDeleted(wxTreeEvent& event) {
    event.Skip();
    const auto* data = dynamic_cast<const DeviceTreeItemData*>(treeCtrl->GetItemData(event.GetItem()));
    if (!data)
        return;
    const auto row = deviceRows.find(deviceRowKey(data->connectionId, data->address));
    // The entry goes only if it points to this very row, so that the deletion of one row cannot
    // remove the entry of another row with the same key.
    if (row != deviceRows.end() && row->second == event.GetItem())
        deviceRows.erase(row);
}

int GUIController::chooseDeviceImage(const DeviceEvent& device) {
    return treerules::chooseDeviceImage(device);
}

void GUIController::handleLookupStatusText(wxThreadEvent& event) {
    treeCtrl->SetItemText(treeCtrl->GetRootItem(), treerules::rootLabel(event.GetString()));
}

// Brings one connection's row in line with its latest state: the row is updated or appended first,
// and only then are its devices or the row itself removed, as treerules decides. A closing
// connection therefore passes through the update before its row is deleted.
void GUIController::handleConnectionEvent(wxThreadEvent& event) {
    event.Skip();
    const ConnectionEvent connection = event.GetPayload<ConnectionEvent>();
    const treerules::ConnectionRow look = treerules::connectionRow(connection);
    const wxTreeItemId root = treeCtrl->GetRootItem();
    wxTreeItemId row = findConnectionItem(connection.connectionId);
    if (row.IsOk()) {
        treeCtrl->SetItemText(row, look.label);
        // The row gets a fresh snapshot, because the menu and command handlers read names, version
        // and flags from the item data and not from the event.
        replaceItemData(row, new ConnectionTreeItemData(connection));
        treeCtrl->SetItemImage(row, look.image);
        treeCtrl->SortChildren(root);
    } else {
        if (look.removeRow) {
            // A closed connection that has no row: nothing to show or remove.
            treeCtrl->Refresh();
            return;
        }
        row = treeCtrl->AppendItem(root, look.label, look.image, -1, new ConnectionTreeItemData(connection));
        treeCtrl->SortChildren(root);
    }
    // The root opens only for a connection that is connected, and only if the setting allows it.
    if ((connection.state & treerules::CONNECTION_CONNECTED) && autoExpandTree())
        treeCtrl->Expand(root);
    // Children before the row itself, as the item is invalid once deleted. A state may also ask
    // for the first step alone, in which case the hub stays listed without devices.
    if (look.removeDevices)
        treeCtrl->DeleteChildren(row);
    if (look.removeRow)
        treeCtrl->Delete(row);
    treeCtrl->Refresh();
}

// Adds, updates or removes one device row. State 0 means that the device is gone: its row is
// deleted if there is one, and an unknown device with state 0 adds nothing. Other states update
// the row found by connection and address, or append a new one.
void GUIController::handleDeviceEvent(wxThreadEvent& event) {
    event.Skip();
    const DeviceEvent device = event.GetPayload<DeviceEvent>();
    const wxTreeItemId server = findConnectionItem(device.connectionId);
    // A device without its hub's row has no place in the tree, so the event is dropped here and
    // not kept for later.
    if (!server.IsOk()) {
        treeCtrl->Refresh();
        return;
    }
    const treerules::DeviceRow look = treerules::deviceRow(device);
    const wxTreeItemId row = findDeviceItem(device.connectionId, device.address);
    if (row.IsOk()) {
        if (device.state == 0) {
            treeCtrl->Delete(row);
        } else {
            auto* old = static_cast<DeviceTreeItemData*>(treeCtrl->GetItemData(row));
            // Copied out before replaceItemData deletes the old data. The event does not carry the
            // port name, so it is handed on for as long as the device is bound here and dropped
            // otherwise.
            const wxString port = look.boundHere ? old->comPortName : wxString();
            treeCtrl->SetItemText(row, treerules::comPortPrefix(port) + look.label);
            treeCtrl->SetItemBold(row, look.bold);
            replaceItemData(row, new DeviceTreeItemData(device, port));
            treeCtrl->SortChildren(server);
        }
    } else if (device.state != 0) {
        // The new item goes into the map at once, so that the next event for this device finds its
        // row and does not append a second one.
        deviceRows[deviceRowKey(device.connectionId, device.address)] = treeCtrl->AppendItem(
            server, look.label, chooseDeviceImage(device), -1, new DeviceTreeItemData(device, wxString()));
        // A new row is sorted later, together with the others of its burst, while a changed row
        // above is sorted at once.
        sortDevicesSoon(device.connectionId);
        // The setting is read only when it matters: the hub's first device.
        if (treeCtrl->GetChildrenCount(server, false) == 1 && autoExpandTree())
            treeCtrl->Expand(server);
    }
    treeCtrl->Refresh();
}

// Sorts a hub once after a burst of new rows. With three new devices on one hub, the first call
// queues the sort and the next two return, because the id is already in the set. A second hub in
// the same burst queues a call of its own, which finds the set empty if the first call has already
// sorted both.
void GUIController::sortDevicesSoon(uint16_t connectionId) {
    // New rows come in bursts (a hub's whole list, a front end's first
    // document): their hub is sorted once, when the events queued with them
    // have been handled, not once per row.
    if (!unsortedHubs.insert(connectionId).second || !frame)
        return;
    frame->CallAfter([this] {
        for (uint16_t id : unsortedHubs) {
            // Looked up again by id, because the hub's row may have been deleted since the call
            // was queued.
            const wxTreeItemId server = findConnectionItem(id);
            if (server.IsOk())
                treeCtrl->SortChildren(server);
        }
        // Emptied after the sort, so that the next new row of a hub can queue a sort again.
        unsortedHubs.clear();
        treeCtrl->Refresh();
    });
}

void GUIController::handleDeviceComPortName(wxThreadEvent& event) {
    event.Skip();
    const AddressConnIdStringPayload payload = event.GetPayload<AddressConnIdStringPayload>();
    const wxTreeItemId server = findConnectionItem(payload.connectionId);
    if (!server.IsOk())
        return;
    const wxTreeItemId row = findDeviceItem(payload.connectionId, payload.address);
    auto* data = row.IsOk() ? dynamic_cast<DeviceTreeItemData*>(treeCtrl->GetItemData(row)) : nullptr;
    if (!data)
        return;
    // Written into the existing data, not lost at the next device event: handleDeviceEvent takes
    // the name over into the new snapshot while the device is bound here.
    data->comPortName = payload.string;
    treeCtrl->SetItemText(row, treerules::comPortRowLabel(payload.string, *data));
}

void GUIController::handleTreeItemCollapsed(wxTreeEvent& event) {
    // The root is kept open: collapsing it expands the whole tree again, hubs included. Collapsing
    // a single hub is left alone.
    if (event.GetItem() == treeCtrl->GetRootItem())
        treeCtrl->ExpandAll();
}

// Keeps the selection to rows of one kind, so that a menu command applies to hubs or to devices
// but not to a mix. The first selected row sets the kind; selecting a device while a hub is
// selected clears the whole selection.
void GUIController::handleTreeSelectionChanged(wxTreeEvent& event) {
    event.Skip();
    wxArrayTreeItemIds selected;
    const size_t n = treeCtrl->GetSelections(selected);
    int firstKind = -1;
    for (size_t i = 0; i < n; ++i) {
        auto* data = dynamic_cast<TreeItemData*>(treeCtrl->GetItemData(selected[i]));
        // A row without known data counts as kind -1, which also differs from the real kinds.
        const int kind = data ? data->kind : -1;
        if (i == 0) {
            firstKind = kind;
        } else if (kind != firstKind) {
            treeCtrl->UnselectAll();
            return;
        }
    }
}

// ---- Messages and dialogs ----------------------------------------------------------

void GUIController::handleDisplaySingleMessageBox(wxThreadEvent& event) {
    const MessageBoxEvent message = event.GetPayload<MessageBoxEvent>();
    // Without a parent: it shows also while the main window is hidden.
    wxMessageBox(message.text, productName(), message.style, nullptr);
}

void GUIController::handleDisplayCoalescableMessageBox(wxThreadEvent& event) {
    const MessageBoxEvent message = event.GetPayload<MessageBoxEvent>();
    // Created at the first message and then reused, so that later messages join the same box.
    // stop() and the destructor release it before the frame, which is its parent.
    if (!listMsgBox)
        listMsgBox = std::make_unique<ListMessageBox>(frame, productName());
    listMsgBox->add(message.text, message.style);
}

void GUIController::handleShowAbout(wxThreadEvent& event) {
    event.Skip();
    AboutController about(frame, application);
}

// A server's administration package: one opening of its dialog, on a copy
// of the package's bytes, for as long as the dialog runs.
void GUIController::handleStartServerAdmin(wxThreadEvent& event) {
    event.Skip();
    const StartServerAdminPayload payload = event.GetPayload<StartServerAdminPayload>();
    const std::vector<uint8_t> package = payload.data;
    ServerAdminController controller(frame, package.data(), package.size(), payload.connectionId,
                                     payload.serverName);
}

void GUIController::handleRequestDevicePassword(wxThreadEvent& event) {
    event.Skip();
    // Queued even when it can be handled at once. The password dialog runs an event loop, so this
    // handler can be entered again while an outer call is still asking; the inner call only
    // queues, and the outer loop takes up the request afterwards.
    passwordRequests.push_back(event.GetPayload<RequestDevicePasswordPayload>());
    // A request that comes while a dialog is open (a second locked device
    // of "Use All") waits for it instead of opening over it.
    if (askingForPassword)
        return;
    askingForPassword = true;
    // The frame is tested on each round, because stop() may have run while the last dialog was
    // open.
    while (!passwordRequests.empty() && frame) {
        // Copied and removed before asking, since new requests may be appended to the queue while
        // the dialog runs.
        const RequestDevicePasswordPayload request = passwordRequests.front();
        passwordRequests.pop_front();
        askForDevicePassword(request);
    }
    // Non-empty only when the frame went away: those requests are dropped, not asked.
    passwordRequests.clear();
    askingForPassword = false;
}

// Asks for one device's password and posts it. A request whose connection no longer has a row is
// dropped silently. The names for the prompt are read from the rows before the dialog opens, and
// afterwards only the request's own address and connection id are used.
void GUIController::askForDevicePassword(const RequestDevicePasswordPayload& request) {
    const wxTreeItemId row = findConnectionItem(request.connectionId);
    if (!row.IsOk())
        return;
    auto* server = dynamic_cast<ConnectionTreeItemData*>(treeCtrl->GetItemData(row));
    if (!server)
        return;
    // The device's row names it; a device not (yet) listed goes by its
    // address.
    wxString deviceName = wxString::Format("%u", unsigned(request.address));
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = treeCtrl->GetFirstChild(row, cookie); child.IsOk();
         child = treeCtrl->GetNextChild(row, cookie)) {
        auto* device = dynamic_cast<DeviceTreeItemData*>(treeCtrl->GetItemData(child));
        if (device && device->address == request.address) {
            deviceName = treerules::deviceName(*device);
            break;
        }
    }
    // A hub without a name is shown by its serial.
    const wxString hubName = server->serverName.empty() ? server->serverSerial : server->serverName;
    wxString password;
    bool remember = false;
    {
        // The dialog lives in a block of its own: its answers are copied out and it is gone before
        // anything is posted.
        SaveablePasswordDialog dialog(
            frame, translate("ENTER_PASSWORD"),
            commandrules::serverVersion(server->serverMajor, server->serverMinor, server->serverRevision),
            request.askUserName, application->configGetBool("/General/HideSaveDevicePasswordCheckbox", false),
            wxString::Format(translate("PASSWORD_DEVICE_ON_HUB"), deviceName, hubName));
        password = dialog.getPassword();
        remember = dialog.isSaveChecked();
    }
    // Without a password nothing is posted, neither to use the device nor to save.
    if (password.empty())
        return;
    const AddressConnIdStringPayload payload(request.address, request.connectionId, password);
    // Saving is optional, but the device is used in both cases. The save request is posted ahead
    // of the use request.
    if (remember)
        AppEventBus::post(APP_EVENT_SAVE_DEVICE_PASSWORD, payload);
    AppEventBus::post(APP_EVENT_USE_DEVICE_WITH_PASSWORD, payload);
}

// One statistics window at most: a further request leaves the open one as
// it is.
void GUIController::handleShowStatistics(wxThreadEvent& event) {
    event.Skip();
    // The pointer doubles as the sign that the window is open, so each path that destroys the
    // window must also reset it.
    if (statisticsViewer)
        return;
    const int interval = application->configGetInt("/Transport/PingInterval", 3);
    statisticsViewer = new StatisticsViewer(frame, interval);
    // Kept in a subscription of its own, so that this handler can be unbound with its window
    // without touching the main window's handlers in uiEvents.
    statisticsViewerEvents.bind(statisticsViewer, wxEVT_CLOSE_WINDOW, &GUIController::handleStatisticsViewerClose,
                                this);
    statisticsViewer->Show(true);
}

// Runs when the user closes the statistics window. The window is destroyed and the pointer reset,
// which lets the next request open a new one.
void GUIController::handleStatisticsViewerClose(wxCloseEvent& event) {
    event.Skip();
    if (!statisticsViewer)
        return;
    statisticsViewerEvents.clear();
    statisticsViewer->Destroy();
    statisticsViewer = nullptr;
}

// The way out at shutdown, used by stop() and by the destructor; the second call finds a null
// pointer. The close handler is unbound first, and logging is stopped before the window is
// destroyed.
void GUIController::closeStatisticsViewer() {
    if (!statisticsViewer)
        return;
    statisticsViewerEvents.clear();
    statisticsViewer->stopLogging();
    statisticsViewer->Destroy();
    statisticsViewer = nullptr;
}

// A server's ignored devices: the dialog for the payload's connection, for
// as long as it runs.
void GUIController::handleManageIgnoredDevices(wxThreadEvent& event) {
    event.Skip();
    const AddressConnIdStringPayload payload = event.GetPayload<AddressConnIdStringPayload>();
    // Only the connection id of the payload is used; its address and text play no part here.
    ManageIgnoresDialogController dialog(frame, payload.connectionId);
}

// ---- Popup menus of the tree ------------------------------------------------------

namespace {

// Pairs an item's name in the interface description with its handler. The name is kept instead of
// the id because XRCID hands out ids at run time, so they are looked up while binding.
struct MenuBinding {
    const char* name;
    void (GUIController::*handler)(wxCommandEvent&);
};
// The item commands, bound on the frame (the menus pop up over the tree
// inside it). The two toggles of the window itself are bound with the frame.
const MenuBinding MENU_BINDINGS[] = {
    {"autoFindMenuItem", &GUIController::handleAutoFindMenuItem},
    {"manualHubsMenuItem", &GUIController::handleManualHubsMenuItem},
    {"autoShareAllMenuItem", &GUIController::handleAutoShareAllMenuItem},
    {"systemMessagesMenuItem", &GUIController::handleSystemMessagesMenuItem},
    {"settingsMenuItem", &GUIController::handleSettingsMenuItem},
    {"aboutMenuItem", &GUIController::handleAboutMenuItem},
    {"exitMenuItem", &GUIController::handleExitMenuItem},
    {"autoShareServerMenuItem", &GUIController::handleAutoShareServerMenuItem},
    {"shareServerMenuItem", &GUIController::handleShareServerMenuItem},
    {"reverseClientsMenuItem", &GUIController::handleReverseClientsMenuItem},
    {"serverPropertiesMenuItem", &GUIController::handleServerPropertiesMenuItem},
    {"shareMenuItem", &GUIController::handleShareMenuItem},
    {"autoShareDeviceMenuItem", &GUIController::handleAutoShareDeviceMenuItem},
    {"autoSharePortMenuItem", &GUIController::handleAutoSharePortMenuItem},
    {"autoShareDevicePortMenuItem", &GUIController::handleAutoShareDevicePortMenuItem},
    {"ignoreDeviceMenuItem", &GUIController::handleIgnoreDeviceMenuItem},
    {"deviceCustomEventHandlerMenuItem", &GUIController::handleDeviceCustomEventHandlerMenuItem},
    {"hotKeysMenuItem", &GUIController::handleHotKeysMenuItem},
    {"devicePropertiesMenuItem", &GUIController::handleDevicePropertiesMenuItem},
};

// Sets one menu item's enabled state and, when a check value is given, its check mark. Without a
// value the mark stays as it was. An item that pruneMenu removed, or that the description lacks,
// is passed over.
void setItem(wxMenu* menu, const char* name, bool enabled, const bool* checked = nullptr) {
    wxMenuItem* item = menu->FindItem(XRCID(name));
    if (!item)
        return;
    if (checked && item->IsCheckable())
        item->Check(*checked);
    item->Enable(enabled);
}

// Tells a translation key from a plain label: "EXIT_ITEM" passes, "Exit" does not, and neither
// does an empty text.
bool isUpperCase(const wxString& text) {
    return !text.empty() && text == text.Upper();
}

} // namespace

void GUIController::bindMenuCommands() {
    // The menus pop up over the tree, and their commands rise from there to the frame.
    for (const MenuBinding& b : MENU_BINDINGS)
        uiEvents.bind(frame, wxEVT_MENU, b.handler, this, XRCID(b.name));
}

// Removes the items this window must not show and then tidies the separators left behind. Labels
// are compared without mnemonics and accelerators. It works on the loaded menu itself, so it is
// meant to run once, before the first popup; a menu that failed to load is null and is left out.
void GUIController::pruneMenu(wxMenu* menu, const wxString& name) {
    if (!menu)
        return;
    // "Use All on this Hub" only when the settings ask for it.
    const wxString useAll = translate("USE_DEVICES_ON_HUB_MENU_ITEM");
    if (!application->configGetString("/General/ShowMenuItems", "").Contains(useAll)) {
        for (wxMenuItem* item : menu->GetMenuItems())
            if (!item->IsSeparator() && item->GetItemLabelText() == useAll) {
                // Destroying an item changes the list that is being walked, so the loop ends right
                // here.
                menu->Destroy(item);
                break;
            }
    }
    // Items this build never shows; an entry "<menu>^<label>" applies to
    // that menu only.
    const wxString hidden =
        wxString("IGNORE_DEVICE_MENU_ITEM,REVERSE_CLIENTS_MENU_ITEM,") + translate("HOTKEYS_EVENT_HANDLER_MENU_ITEM");
    // The '\0' switches off wxSplit's escape character, so that a backslash in a translated label
    // stays an ordinary character.
    const wxArrayString entries = wxSplit(hidden, ',', '\0');
    for (wxString entry : entries) {
        // For an entry "RootMenu^About" the caret is at 8: the left 8 characters are compared with
        // this menu's name, and "About" remains as the label. Entries without a caret apply to
        // each menu.
        const int caret = entry.Find('^');
        if (caret != wxNOT_FOUND) {
            if (entry.Left(caret) != name)
                continue;
            entry = entry.Mid(caret + 1);
        }
        // Only finds the item and leaves its removal to the code below, so no item is destroyed
        // while the list is being walked.
        auto find = [menu](const wxString& label) -> wxMenuItem* {
            for (wxMenuItem* item : menu->GetMenuItems())
                if (!item->IsSeparator() && item->GetItemLabelText() == label)
                    return item;
            return nullptr;
        };
        wxMenuItem* item = find(entry);
        // The entry is tried as a label first. Only an entry in capitals that matches no label is
        // taken as a translation key and tried again in its translated form.
        if (!item && isUpperCase(entry))
            item = find(translate(entry));
        if (item)
            menu->Destroy(item);
    }
    // Doubled separators.
    for (bool again = true; again;) {
        // Each pass removes at most one separator and then starts anew, because the removal makes
        // the iteration invalid. Three in a row take two removing passes and a last one that finds
        // nothing. A single separator at the top or the end stays.
        again = false;
        const wxMenuItemList& items = menu->GetMenuItems();
        bool previousSeparator = false;
        for (wxMenuItem* item : items) {
            if (item->IsSeparator() && previousSeparator) {
                menu->Destroy(item);
                again = true;
                break;
            }
            previousSeparator = item->IsSeparator();
        }
    }
}

bool GUIController::isRuleOn(const wxString& key) {
    wxString value;
    // A key that is missing and a key with an empty value are different cases, so both the
    // presence and the value are passed on.
    const bool exists = application->configReadString(key, value);
    return menurules::isRuleOn(exists, value);
}

wxArrayTreeItemIds GUIController::selectedRows() {
    wxArrayTreeItemIds rows;
    treeCtrl->GetSelections(rows);
    return rows;
}

// Selects the row, picks the menu that fits its data and brings checks, labels and enabled states
// up to date. Null means that no menu is shown: the item is invalid, its data is of no known kind
// or the menu was not loaded.
wxMenu* GUIController::prepareContextMenu(const wxTreeItemId& item) {
    if (!item.IsOk())
        return nullptr;
    // Remembered because the use command takes its direction from the clicked row, not from the
    // first selected one.
    menuRow = item;
    // Done before the menus are prepared, since they count the selected rows to decide which items
    // apply to a single row only.
    treeCtrl->SelectItem(item); // added to the selection
    if (item == treeCtrl->GetRootItem())
        return syncMenuChecks();
    wxTreeItemData* data = treeCtrl->GetItemData(item);
    if (auto* server = dynamic_cast<ConnectionTreeItemData*>(data))
        return prepareServerMenu(*server);
    if (auto* device = dynamic_cast<DeviceTreeItemData*>(data))
        return prepareDeviceMenu(*device);
    return nullptr;
}

void GUIController::showContextMenu(const wxTreeItemId& item) {
    wxMenu* menu = prepareContextMenu(item);
    if (!menu)
        return;
    // A hook set by a test receives the prepared menu in place of the popup, which would block
    // until the user chooses.
    if (menuPopupForTesting)
        menuPopupForTesting(menu);
    else
        treeCtrl->PopupMenu(menu);
}

void GUIController::handleTreeItemRightClick(wxTreeEvent& event) {
    if (event.GetItem().IsOk())
        showContextMenu(event.GetItem());
}

void GUIController::handleTreeItemActivated(wxTreeEvent& event) {
    const wxTreeItemId activated = event.GetItem();
    // Activation means something for device rows only; there it does the same as the menu's use
    // item, with the activated row giving the direction.
    if (activated.IsOk() && dynamic_cast<DeviceTreeItemData*>(treeCtrl->GetItemData(activated)))
        toggleUseSelectedDevices(activated);
}

// Reads the root menu's check marks from the configuration just before each popup. The handlers of
// these toggles therefore only need to change the setting or post an event, and the mark follows
// at the next opening.
wxMenu* GUIController::syncMenuChecks() {
    if (!rootMenu)
        return nullptr;
    // Until the setting has been saved, the value the program started with is shown.
    const bool autoFind = application->configGetBool("/General/AutoFind", application->autoFindAtStart);
    const bool autoMinimize = application->configGetBool("/General/AutoMinimize", false);
    const bool autoShareAll = application->configGetBool(ConfigKey::autoShareAll(), false);
    const bool alwaysOnTop = application->configGetBool("/General/AlwaysOnTop", false);
    setItem(rootMenu, "autoFindMenuItem", true, &autoFind);
    setItem(rootMenu, "autoMinimizeMenuItem", true, &autoMinimize);
    setItem(rootMenu, "autoShareAllMenuItem", true, &autoShareAll);
    setItem(rootMenu, "alwaysOnTopMenuItem", true, &alwaysOnTop);
    return rootMenu;
}

// The hub's own rule is looked up under its qualified name, and the rule for all hubs is passed
// along with it, because both decide how the auto-use item looks. More than one selected row also
// counts, as it affects the items meant for a single hub.
wxMenu* GUIController::prepareServerMenu(const ConnectionTreeItemData& server) {
    if (!serverMenu)
        return nullptr;
    const wxString name =
        application->getQualifiedServerName(server.serverName, server.serverSerial, server.interfaceName);
    const auto state = menurules::serverMenuState(isRuleOn(ConfigKey::autoShareAll()),
                                                  isRuleOn(ConfigKey::autoShareServer(name)),
                                                  selectedRows().size() > 1);
    setItem(serverMenu, "autoShareServerMenuItem", state.autoUseEnabled, &state.autoUseChecked);
    setItem(serverMenu, "serverPropertiesMenuItem", state.propertiesEnabled);
    return serverMenu;
}

// Collects the state of the rules that can cover this device (all hubs, its hub, the device on a
// port, the device anywhere, the port) and lets menurules decide checks, labels and enabled states
// from them, the device's state and the admin mode.
wxMenu* GUIController::prepareDeviceMenu(const DeviceTreeItemData& device) {
    if (!deviceMenu)
        return nullptr;
    const wxString name =
        application->getQualifiedServerName(device.serverName, device.serverSerial, device.serverInterfaceName);
    // Indexed by the same RULE_ constants that read autoUseChecked below, so that each answer
    // lands on the item of its own rule.
    bool ruleOn[menurules::RULE_COUNT];
    ruleOn[menurules::RULE_DEVICE_PORT] =
        isRuleOn(ConfigKey::autoShareDevicePort(name, device.idProduct, device.idVendor, device.address));
    ruleOn[menurules::RULE_DEVICE] = isRuleOn(ConfigKey::autoShareDevice(name, device.idProduct, device.idVendor));
    ruleOn[menurules::RULE_PORT] = isRuleOn(ConfigKey::autoSharePort(name, device.address));
    const auto state = menurules::deviceMenuState(isRuleOn(ConfigKey::autoShareAll()),
                                                  isRuleOn(ConfigKey::autoShareServer(name)), ruleOn,
                                                  selectedRows().size() > 1, device, adminMode);
    setItem(deviceMenu, "autoShareDeviceMenuItem", state.autoUseEnabled, &state.autoUseChecked[menurules::RULE_DEVICE]);
    setItem(deviceMenu, "autoSharePortMenuItem", state.autoUseEnabled, &state.autoUseChecked[menurules::RULE_PORT]);
    setItem(deviceMenu, "autoShareDevicePortMenuItem", state.autoUseEnabled,
            &state.autoUseChecked[menurules::RULE_DEVICE_PORT]);
    setItem(deviceMenu, "shareMenuItem", state.useEnabled);
    // One item serves for using and for giving up a device, so its label is set anew at each
    // popup.
    if (wxMenuItem* use = deviceMenu->FindItem(XRCID("shareMenuItem")))
        use->SetItemLabel(translate(state.useLabelKey));
    setItem(deviceMenu, "deviceCustomEventHandlerMenuItem", state.singleRowItemsEnabled);
    setItem(deviceMenu, "devicePropertiesMenuItem", state.singleRowItemsEnabled);
    return deviceMenu;
}

// ---- Menu commands ----------------------------------------------------------------

void GUIController::handleAutoFindMenuItem(wxCommandEvent&) {
    // Only posts the request. The check mark is not set here; syncMenuChecks reads it from the
    // configuration at the next popup.
    AppEventBus::post(APP_EVENT_TOGGLE_AUTO_FIND);
}

void GUIController::handleAutoShareAllMenuItem(wxCommandEvent&) {
    AppEventBus::post(APP_EVENT_TOGGLE_AUTO_USE_ALL);
}

void GUIController::handleSystemMessagesMenuItem(wxCommandEvent&) {
    // The viewer is reached through the event bus, though this object owns it; the same event can
    // thus open it from elsewhere.
    AppEventBus::post(APP_EVENT_SHOW_LOG_VIEWER);
}

void GUIController::handleAboutMenuItem(wxCommandEvent&) {
    AppEventBus::post(APP_EVENT_SHOW_ABOUT);
}

void GUIController::handleExitMenuItem(wxCommandEvent&) {
    AppEventBus::post(APP_EVENT_EXIT_REQUEST, AppExitRequestPayload(true));
}

// The dialogs of the menus: each runs modally on this handler's stack.
void GUIController::handleManualHubsMenuItem(wxCommandEvent&) {
    SpecifyHubsDialogController dialog(frame, application);
}

void GUIController::handleSettingsMenuItem(wxCommandEvent&) {
    SettingsDialogController dialog(frame, application);
}

// Opens one dialog after another, one for each selected hub. A hub whose server does not support
// the feature gets a message instead, and the loop goes on with the next.
void GUIController::handleReverseClientsMenuItem(wxCommandEvent&) {
    for (wxTreeItemId row : selectedRows()) {
        auto* server = dynamic_cast<ConnectionTreeItemData*>(treeCtrl->GetItemData(row));
        if (!server)
            continue;
        const wxString version =
            commandrules::serverVersion(server->serverMajor, server->serverMinor, server->serverRevision);
        if (!commandrules::supportsReverseClients(version)) {
            AppEventBus::post(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX,
                              MessageBoxEvent("Requires version 2.4.5 or later of the Server", wxOK | wxICON_ERROR));
            continue;
        }
        // The row may go while the dialog runs: it works on copies.
        const bool secure = server->secure;
        const wxString serial = server->serverSerial;
        ReverseClientsDialogController dialog(frame, secure, serial);
    }
}

// Returns the data of the first selected row that has any. If that row is of another kind the
// result is null; later rows are not tried. The pointer belongs to the tree and dies when the
// row's data is replaced, so callers copy from it before they open a dialog.
template <class Data>
Data* GUIController::firstSelectedData() {
    for (wxTreeItemId row : selectedRows())
        if (wxTreeItemData* data = treeCtrl->GetItemData(row))
            return dynamic_cast<Data*>(data);
    return nullptr;
}

void GUIController::handleServerPropertiesMenuItem(wxCommandEvent&) {
    auto* server = firstSelectedData<ConnectionTreeItemData>();
    if (!server)
        return;
    // A connection event during the dialog replaces the row's data, so the dialog works on this
    // copy.
    const ConnectionTreeItemData copy = *server;
    ServerPropertiesController dialog(application, frame, copy);
}

void GUIController::handleHotKeysMenuItem(wxCommandEvent&) {
    auto* device = firstSelectedData<DeviceTreeItemData>();
    if (!device)
        return;
    // Copied for the same reason: the device's data may be replaced while the dialog runs.
    const wxString product = device->product;
    const wxString serial = device->serverSerial;
    const unsigned address = device->address;
    HotKeysController dialog(frame, application, product, serial, address);
}

void GUIController::handleDevicePropertiesMenuItem(wxCommandEvent&) {
    showDeviceProperties();
}

void GUIController::showDeviceProperties() {
    auto* device = firstSelectedData<DeviceTreeItemData>();
    if (!device)
        return;
    // The server's version is kept in the hub's row and not in the device's, so the hub has to be
    // found too; without it no dialog opens.
    const wxTreeItemId serverRow = findConnectionItem(device->connectionId);
    auto* server = serverRow.IsOk() ? dynamic_cast<ConnectionTreeItemData*>(treeCtrl->GetItemData(serverRow))
                                    : nullptr;
    if (!server)
        return;
    const DeviceTreeItemData copy = *device;
    // The device is copied above, and the version numbers are passed by value, so that the row
    // data is no longer needed once the dialog runs.
    DevicePropertiesController dialog(application, frame, copy, server->serverMajor, server->serverMinor,
                                      server->serverRevision);
}

void GUIController::handleAutoShareServerMenuItem(wxCommandEvent&) {
    for (wxTreeItemId row : selectedRows()) {
        auto* server = dynamic_cast<ConnectionTreeItemData*>(treeCtrl->GetItemData(row));
        if (!server)
            continue;
        // A rule for a whole hub names no device, so the device fields of the payload are all 0.
        AppEventBus::post(APP_EVENT_TOGGLE_AUTO_USE_HUB,
                          ToggleAutoUsePayload(server->serverSerial, server->serverName, server->interfaceName, 0, 0,
                                               0, 0, 0));
    }
}

// Asks to use each device listed under each selected hub; whether a device is already in use is
// not looked at here. A selected root row posts nothing, because its children are hubs and hold no
// device data.
void GUIController::handleShareServerMenuItem(wxCommandEvent&) {
    for (wxTreeItemId row : selectedRows()) {
        if (!treeCtrl->GetItemData(row))
            continue;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = treeCtrl->GetFirstChild(row, cookie); child.IsOk();
             child = treeCtrl->GetNextChild(row, cookie)) {
            auto* device = dynamic_cast<DeviceTreeItemData*>(treeCtrl->GetItemData(child));
            if (device)
                AppEventBus::post(APP_EVENT_USE_DEVICE, QualifiedAddressPayload(device->address, device->connectionId));
        }
    }
}

void GUIController::handleShareMenuItem(wxCommandEvent&) {
    // The row the menu was opened on decides between using and releasing, and the action then
    // applies to the whole selection.
    toggleUseSelectedDevices(menuRow);
}

void GUIController::handleAutoShareDeviceMenuItem(wxCommandEvent&) {
    postToggleAutoUse(APP_EVENT_TOGGLE_AUTO_USE_DEVICE);
}

void GUIController::handleAutoSharePortMenuItem(wxCommandEvent&) {
    postToggleAutoUse(APP_EVENT_TOGGLE_AUTO_USE_PORT);
}

void GUIController::handleAutoShareDevicePortMenuItem(wxCommandEvent&) {
    postToggleAutoUse(APP_EVENT_TOGGLE_AUTO_USE_DEVICE_PORT);
}

// Shared by the three auto-use commands: the event tells which kind of rule is toggled, while the
// payload is filled in the same way for all of them, with both the ids and the address. One event
// is posted for each selected device.
void GUIController::postToggleAutoUse(AppEvent<ToggleAutoUsePayload> event) {
    for (wxTreeItemId row : selectedRows()) {
        auto* d = dynamic_cast<DeviceTreeItemData*>(treeCtrl->GetItemData(row));
        if (!d)
            continue;
        AppEventBus::post(event, ToggleAutoUsePayload(d->serverSerial, d->serverName, d->serverInterfaceName,
                                                        d->idProduct, d->idVendor, d->address, d->connectionId,
                                                        d->state));
    }
}

void GUIController::handleIgnoreDeviceMenuItem(wxCommandEvent&) {
    for (wxTreeItemId row : selectedRows()) {
        auto* d = dynamic_cast<DeviceTreeItemData*>(treeCtrl->GetItemData(row));
        if (!d)
            continue;
        // A device in use is not ignored; the user is told to stop using it first, and the loop
        // goes on with the other rows.
        if (menurules::isInUse(*d)) {
            AppEventBus::post(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX,
                              MessageBoxEvent(translate("STOP_USING_BEFORE_IGNORE_MSG"), wxOK | wxICON_ERROR));
            continue;
        }
        const wxTreeItemId serverRow = findConnectionItem(d->connectionId);
        auto* server =
            serverRow.IsOk() ? dynamic_cast<ConnectionTreeItemData*>(treeCtrl->GetItemData(serverRow)) : nullptr;
        if (!server)
            continue;
        const wxString version =
            commandrules::serverVersion(server->serverMajor, server->serverMinor, server->serverRevision);
        bool ignore = false;
        bool bySerial = false;
        // The server's version and the device's serial decide which question is asked: a plain yes
        // or no for all devices with these ids, or one that also offers this single device.
        if (commandrules::ignoreQuestion(version, d->deviceSerial) == commandrules::ASK_ALL_ONLY) {
            wxMessageDialog question(frame,
                                     wxString::Format(translate("IGNORE_DEVICE_QUESTION"), unsigned(d->idVendor),
                                                      unsigned(d->idProduct)),
                                     productName(), wxYES_NO | wxICON_QUESTION | wxCENTRE);
            ignore = question.ShowModal() == wxID_YES;
        } else {
            // The serial comes from the server: an argument, never the format.
            wxMessageDialog question(frame,
                                     wxString::Format(translate("SERIAL_QUALIFY_IGNORE_DEVICE_QUESTION"),
                                                      unsigned(d->idVendor), unsigned(d->idProduct),
                                                      d->deviceSerial),
                                     productName(), wxYES_NO | wxCANCEL | wxCANCEL_DEFAULT | wxICON_QUESTION | wxCENTRE);
            question.SetYesNoCancelLabels(translate("IGNORE_ALL_BUTTON_LABEL"),
                                          translate("IGNORE_JUST_THIS_BUTTON_LABEL"), translate("CANCEL_BUTTON_LABEL"));
            const int answer = question.ShowModal();
            // The buttons are relabelled, so the codes have other meanings here: wxID_YES ignores
            // all devices with these ids, wxID_NO just the one with this serial, and only Cancel
            // ignores none.
            ignore = answer == wxID_YES || answer == wxID_NO;
            bySerial = answer == wxID_NO;
        }
        if (ignore)
            AppEventBus::post(APP_EVENT_IGNORE_DEVICE,
                              IgnoreDevicePayload(d->idVendor, d->idProduct, d->connectionId, d->deviceSerial, bySerial));
    }
}

void GUIController::handleDeviceCustomEventHandlerMenuItem(wxCommandEvent&) {
    for (wxTreeItemId row : selectedRows()) {
        auto* d = dynamic_cast<DeviceTreeItemData*>(treeCtrl->GetItemData(row));
        if (!d)
            continue;
        wxTextEntryDialog prompt(frame, "Please enter a custom event for this device", productName(),
                                 lastCustomEvent, wxOK | wxCANCEL | wxCENTRE);
        // Only a text confirmed with OK is sent, so the same event can be
        // sent again to the next device.
        if (prompt.ShowModal() != wxID_OK)
            continue;
        const wxString text = prompt.GetValue();
        if (text.empty())
            continue;
        AppEventBus::post(APP_EVENT_CUSTOM_DEVICE_EVENT, AddressConnIdStringPayload(d->address, d->connectionId, text));
        // Remembered as the text the next prompt starts with, be it for the next selected device
        // or a later command.
        lastCustomEvent = text;
    }
}

// Applies use or release to all selected devices. The direction comes from one row, so a mixed
// selection moves one way instead of swapping: if that row's device is in use, the request is to
// release, otherwise to use. What this means for each device is decided by menurules::useAction.
void GUIController::toggleUseSelectedDevices(const wxTreeItemId& directionRow) {
    auto* directionDevice =
        directionRow.IsOk() ? dynamic_cast<DeviceTreeItemData*>(treeCtrl->GetItemData(directionRow)) : nullptr;
    // Settled once, before the loop. A direction row that is invalid or not a device gives false,
    // which means use.
    const bool release = directionDevice && menurules::isInUse(*directionDevice);
    for (wxTreeItemId row : selectedRows()) {
        auto* d = dynamic_cast<DeviceTreeItemData*>(treeCtrl->GetItemData(row));
        if (!d)
            continue;
        // Taken before any question is shown, so the events posted after it do not depend on the
        // row's data.
        const QualifiedAddressPayload address(d->address, d->connectionId);
        switch (menurules::useAction(release, *d, adminMode)) {
        case menurules::USE:
            AppEventBus::post(APP_EVENT_USE_DEVICE, address);
            break;
        case menurules::STOP_USING:
            AppEventBus::post(APP_EVENT_STOP_USING_DEVICE, address);
            break;
        case menurules::DISCONNECT_USER: {
            bool neverPrompt = false;
            // With the prompt switched off the user is disconnected without a question, and the
            // code below runs directly.
            if (application->configGetBool("/General/KickUserPrompt", true)) {
                // Server texts are arguments, never the format.
                wxMessageDialog question(frame,
                                         wxString::Format(translate("KICK_DEVICE_USER_QUESTION"), d->clientId,
                                                          d->product),
                                         productName(), wxYES_NO | wxCANCEL | wxICON_QUESTION | wxCENTRE);
                question.SetYesNoCancelLabels(translate("YES_BUTTON_LABEL"), translate("YES_NEVER_PROMPT_BUTTON_LABEL"),
                                              translate("NO_BUTTON_LABEL"));
                const int answer = question.ShowModal();
                // The labels change the meaning of the codes: wxID_NO is "yes, and never ask
                // again", so both codes go ahead. Cancel or closing the box leaves this device
                // alone.
                if (answer != wxID_YES && answer != wxID_NO)
                    break;
                neverPrompt = answer == wxID_NO;
            }
            AppEventBus::post(APP_EVENT_PERFORM_STOP_USING_DEVICE, address);
            // Written only after a confirmed answer, so a cancelled question never switches the
            // prompt off.
            if (neverPrompt)
                application->configWriteBool("/General/KickUserPrompt", false);
            break;
        }
        case menurules::SHOW_PROPERTIES:
            showDeviceProperties();
            break;
        case menurules::SKIP:
            break;
        }
    }
}

// ---- Key chords of the main window ---------------------------------------------------

void GUIController::handleCharHook(wxKeyEvent& event) {
    const int code = event.GetKeyCode();
    if (code == WXK_F10 && event.ShiftDown()) {
        const wxTreeItemId focused = treeCtrl->GetFocusedItem();
        // Opens the menu at the focused row without the mouse; with no focused row, the root's
        // menu is shown.
        showContextMenu(focused.IsOk() ? focused : treeCtrl->GetRootItem());
        return;
    }
    if (code == 'C' && event.AltDown()) {
        wxTextEntryDialog prompt(frame, "Please enter a custom command", productName(), wxString(),
                                 wxOK | wxCANCEL | wxCENTRE);
        // Only a text confirmed with OK is posted, and an empty one is not. The key is used up in
        // either case.
        if (prompt.ShowModal() == wxID_OK && !prompt.GetValue().empty())
            AppEventBus::post(APP_EVENT_CUSTOM_COMMAND, StringPayload(prompt.GetValue()));
        return;
    }
    if (code == 'D' && event.AltDown()) {
        AppEventBus::post(APP_EVENT_TOGGLE_DEBUG_MODE);
        // Passed on although it was handled, unlike the other chords here.
        event.Skip();
        return;
    }
    if (code == WXK_F9) {
        // Plain F9 is not ours and goes on to the focused control; only Shift+F9 acts on the
        // focused device.
        if (!event.ShiftDown()) {
            event.Skip();
            return;
        }
        const wxTreeItemId focused = treeCtrl->GetFocusedItem();
        auto* d = focused.IsOk() ? dynamic_cast<DeviceTreeItemData*>(treeCtrl->GetItemData(focused)) : nullptr;
        if (!d)
            return;
        // The key fields of the list only, as the core reads it.
        wxString list;
        application->configReadString("/General/PresavedPasswords", list);
        const wxString server =
            application->getQualifiedServerName(d->serverName, d->serverSerial, d->serverInterfaceName);
        // The list is asked first, so that the notice appears only if a password was saved for
        // this device. Otherwise the key is used up without a message.
        if (commandrules::hasSavedPassword(list, ConfigKey::savedPasswordDevice(server, d->address))) {
            AppEventBus::post(APP_EVENT_SAVE_DEVICE_PASSWORD,
                              AddressConnIdStringPayload(d->address, d->connectionId, wxString()));
            AppEventBus::post(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX,
                              MessageBoxEvent("Cleared the locally saved password for this device",
                                              wxOK | wxICON_INFORMATION));
        }
        return;
    }
    if (code == WXK_F8 && event.ShiftDown()) {
        // Address 0 and connection 0 name no single device here: this chord is about all saved
        // passwords, as the notice below says. It asks for no confirmation.
        AppEventBus::post(APP_EVENT_SAVE_DEVICE_PASSWORD, AddressConnIdStringPayload(0, 0, wxString()));
        AppEventBus::post(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX,
                          MessageBoxEvent("Cleared all locally saved device passwords", wxOK | wxICON_INFORMATION));
        return;
    }
    // Keys that belong to no chord go on to the focused control; without this the tree could not
    // be used from the keyboard.
    event.Skip();
}
