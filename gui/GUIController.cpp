#include "gui/GUIController.h"

#include "admin/ServerAdminController.h"
#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/AppExitRequestPayload.h"
#include "foundation/Application.h"
#include "foundation/ConnectionEvent.h"
#include "foundation/DeviceEvent.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/ResourcePack.h"
#include "foundation/StartServerAdminPayload.h"
#include "foundation/Translation.h"
#include "gui/ConnectionTreeItemData.h"
#include "gui/DeviceTreeItemData.h"
#include "gui/GUIFrame.h"
#include "gui/RootTreeItemData.h"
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
#include <wx/treectrl.h>
#include <wx/xrc/xmlres.h>

namespace {

const char xrcName[] = "UserInterface.xrc";
const char xrcUrl[] = "memory:UserInterface.xrc";
const char iconName[] = "usb.png";
const char pngHandlerName[] = "PNG file";

wxString& userInterfaceOverride() {
    static wxString text;
    return text;
}

// The application events of the desktop, bound in this order and unbound in
// the same order.
struct AppBinding {
    int id;
    void (GUIController::*handler)(wxThreadEvent&);
};
const AppBinding appBindings[] = {
    {APP_EVENT_CONNECTION_STATE, &GUIController::handleConnectionEvent},
    {APP_EVENT_DEVICE_STATE, &GUIController::handleDeviceEvent},
    {APP_EVENT_SHOW_ABOUT, &GUIController::handleShowAbout},
    {APP_EVENT_SHOW_MAIN_WINDOW, &GUIController::handleShowMainWindow},
    {APP_EVENT_LOOKUP_STATUS_TEXT, &GUIController::handleLookupStatusText},
    {APP_EVENT_HIDE_MAIN_WINDOW, &GUIController::handleHideMainWindow},
    {APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX, &GUIController::handleDisplaySingleMessageBox},
    {APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX, &GUIController::handleDisplayCoalescableMessageBox},
    {APP_EVENT_START_SERVER_ADMIN, &GUIController::handleStartServerAdmin},
    {APP_EVENT_REQUEST_DEVICE_PASSWORD, &GUIController::handleRequestDevicePassword},
    {APP_EVENT_SHOW_STATISTICS, &GUIController::handleShowStatistics},
    {APP_EVENT_MANAGE_IGNORED_DEVICES, &GUIController::handleManageIgnoredDevices},
    {APP_EVENT_DEVICE_COM_PORT_NAME, &GUIController::handleDeviceComPortName},
};

// The style the XRC description gives the main frame, and the one it gets.
const char describedFrameStyle[] = "wxCAPTION|wxCLOSE_BOX|wxRESIZE_BORDER|wxFRAME_NO_TASKBAR";
const char shownFrameStyle[] = "wxCAPTION|wxRESIZE_BORDER|wxMINIMIZE_BOX";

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
    loadUserInterface();
    frame = new GUIFrame;
    if (!xrcLoaded || !wxXmlResource::Get()->LoadFrame(frame, nullptr, "mainFrame")) {
        // An empty frame stands in so that nothing touches a null window.
        requireObject(nullptr, "mainFrame");
        frame->Create(nullptr, wxID_ANY, productName());
    }
    startMinimized = application && application->startMinimized;
    wxTheApp->SetTopWindow(frame);
    treeCtrl = wxDynamicCast(frame->FindWindow(XRCID("treeCtrl")), wxTreeCtrl);
    if (requireObject(treeCtrl, "treeCtrl") == false) {
        treeCtrl = new wxTreeCtrl(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                  wxTR_DEFAULT_STYLE | wxTR_MULTIPLE);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(treeCtrl, 1, wxEXPAND);
        frame->SetSizer(sizer);
    }
    if (xrcLoaded) {
        rootMenu = wxXmlResource::Get()->LoadMenu("RootMenu");
        serverMenu = wxXmlResource::Get()->LoadMenu("ServerMenu");
        deviceMenu = wxXmlResource::Get()->LoadMenu("DeviceMenu");
    }
    requireObject(rootMenu, "RootMenu");
    requireObject(serverMenu, "ServerMenu");
    requireObject(deviceMenu, "DeviceMenu");
    bindAppEvents();
    createTreeImageList();
    icon = loadResourceIcon(iconName);
    restoreFrameGeometry();
    addTreeRoot();
    bindUIEvents();
}

GUIController::~GUIController() {
    unbindAppEvents();
    unbindUIEvents();
    if (frame) {
        frame->Destroy();
        frame = nullptr;
    }
    delete rootMenu;
    delete serverMenu;
    delete deviceMenu;
    if (xrcLoaded)
        wxXmlResource::Get()->Unload(xrcUrl);
    if (memoryFsHandler) {
        wxMemoryFSHandler::RemoveFile(xrcName);
        wxMemoryFSHandler::RemoveFile(iconName);
        delete wxFileSystem::RemoveHandler(memoryFsHandler);
        memoryFsHandler = nullptr;
    }
    if (addedPngHandler)
        wxImage::RemoveHandler(pngHandlerName);
}

void GUIController::setUserInterfaceTextForTesting(const wxString& text) {
    userInterfaceOverride() = text;
}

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
    if (!xrcHandlersReady) {
        wxXmlResource::Get()->InitAllHandlers();
        xrcHandlersReady = true;
    }
    if (!wxImage::FindHandler(pngHandlerName)) {
        wxImage::AddHandler(new wxPNGHandler);
        addedPngHandler = true;
    }
    memoryFsHandler = new wxMemoryFSHandler;
    wxFileSystem::AddHandler(memoryFsHandler);

    wxString text = userInterfaceOverride().empty() ? getResource(xrcName) : userInterfaceOverride();
    text = translateKeysInText(text);
    text.Replace(describedFrameStyle, shownFrameStyle);
    const wxScopedCharBuffer utf8 = text.utf8_str();
    wxMemoryFSHandler::AddFile(xrcName, utf8.data(), utf8.length());
    const wxString iconText = getResource(iconName);
    const wxScopedCharBuffer iconBytes = iconText.mb_str(wxConvISO8859_1);
    wxMemoryFSHandler::AddFile(iconName, iconBytes.data(), iconBytes.length());
    xrcLoaded = wxXmlResource::Get()->Load(xrcUrl);
    if (!xrcLoaded)
        wxLogError("The user interface description could not be loaded");
}

wxString GUIController::productName() {
    return "Harlune";
}

wxIcon GUIController::loadResourceIcon(const wxString& name) {
    wxIcon result;
    const wxBitmap bitmap = loadResourceBitmap(name);
    if (bitmap.IsOk())
        result.CopyFromBitmap(bitmap);
    return result;
}

void GUIController::bindAppEvents() {
    if (appEventsBound)
        return;
    wxAppConsole* app = wxAppConsole::GetInstance();
    for (const AppBinding& b : appBindings)
        app->Bind(wxEVT_THREAD, b.handler, this, b.id);
    appEventsBound = true;
}

void GUIController::unbindAppEvents() {
    if (!appEventsBound)
        return;
    appEventsBound = false;
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app)
        return;
    for (const AppBinding& b : appBindings)
        app->Unbind(wxEVT_THREAD, b.handler, this, b.id);
}

void GUIController::bindUIEvents() {
    frame->Bind(wxEVT_SIZE, &GUIController::handleFrameSize, this, frame->GetId());
    frame->Bind(wxEVT_CLOSE_WINDOW, &GUIController::handleFrameClose, this, frame->GetId());
    const int tree = treeCtrl->GetId();
    frame->Bind(wxEVT_TREE_ITEM_COLLAPSED, &GUIController::handleTreeItemCollapsed, this, tree);
    frame->Bind(wxEVT_TREE_SEL_CHANGED, &GUIController::handleTreeSelectionChanged, this, tree);
    frame->Bind(wxEVT_MENU, &GUIController::handleAutoMinimizeMenuItem, this, XRCID("autoMinimizeMenuItem"));
    frame->Bind(wxEVT_MENU, &GUIController::handleAlwaysOnTopMenuItem, this, XRCID("alwaysOnTopMenuItem"));
    uiEventsBound = true;
}

void GUIController::unbindUIEvents() {
    if (!uiEventsBound || !frame)
        return;
    uiEventsBound = false;
    frame->Unbind(wxEVT_SIZE, &GUIController::handleFrameSize, this, frame->GetId());
    frame->Unbind(wxEVT_CLOSE_WINDOW, &GUIController::handleFrameClose, this, frame->GetId());
    const int tree = treeCtrl->GetId();
    frame->Unbind(wxEVT_TREE_ITEM_COLLAPSED, &GUIController::handleTreeItemCollapsed, this, tree);
    frame->Unbind(wxEVT_TREE_SEL_CHANGED, &GUIController::handleTreeSelectionChanged, this, tree);
    frame->Unbind(wxEVT_MENU, &GUIController::handleAutoMinimizeMenuItem, this, XRCID("autoMinimizeMenuItem"));
    frame->Unbind(wxEVT_MENU, &GUIController::handleAlwaysOnTopMenuItem, this, XRCID("alwaysOnTopMenuItem"));
}

void GUIController::restoreFrameGeometry() {
    frame->SetIcon(icon);
    const long width = application->configGetLong("/General/MainFrameWidth", 400);
    const long height = application->configGetLong("/General/MainFrameHeight", 250);
    frame->SetSize(frame->FromDIP(wxSize(int(width), int(height))));
    frame->SetTitle(productName());
    const long x = application->configGetLong("/General/MainFrameX", 0);
    const long y = application->configGetLong("/General/MainFrameY", 0);
    if (x > 0 && y > 0 && wxDisplay::GetFromPoint(wxPoint(int(x), int(y))) != wxNOT_FOUND)
        frame->Move(int(x), int(y));
    else
        frame->Centre(wxBOTH);
    if (application->configGetBool("/General/AlwaysOnTop", false))
        frame->SetWindowStyleFlag(frame->GetWindowStyleFlag() | wxSTAY_ON_TOP);
}

void GUIController::start() {
    if (!frame)
        return;
    if (!missingObject.empty()) {
        // A build without its user interface: say so and leave.
        wxMessageBox(wxString::Format("The user interface is incomplete (\"%s\" is missing).", missingObject),
                     productName(), wxOK | wxICON_ERROR);
        AppEventBus::post(APP_EVENT_EXIT_REQUEST, AppExitRequestPayload(false));
        return;
    }
    const bool minimize = startMinimized || application->configGetBool("/General/AutoMinimize", false);
    frame->Show(true);
    if (minimize)
        frame->Iconize(true);
}

void GUIController::stop() {
    unbindAppEvents();
    if (!frame)
        return;
    const wxPoint position = frame->GetPosition();
    application->configWriteInt("/General/MainFrameX", position.x, false);
    application->configWriteInt("/General/MainFrameY", position.y, false);
    unbindUIEvents();
    frame->Destroy();
    frame = nullptr;
    treeCtrl = nullptr;
}

void GUIController::handleFrameSize(wxSizeEvent& event) {
    frame->Layout();
    application->configWriteInt("/General/MainFrameWidth", event.GetSize().GetWidth(), false);
    application->configWriteInt("/General/MainFrameHeight", event.GetSize().GetHeight(), false);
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
    frame->Show(true);
    frame->Iconize(false);
    frame->Raise();
    frame->SetFocus();
}

void GUIController::handleHideMainWindow(wxThreadEvent& event) {
    event.Skip();
    if (frame)
        frame->Hide();
}

void GUIController::handleAutoMinimizeMenuItem(wxCommandEvent&) {
    const bool value = application->configGetBool("/General/AutoMinimize", false);
    application->configWriteBool("/General/AutoMinimize", !value);
}

void GUIController::handleAlwaysOnTopMenuItem(wxCommandEvent&) {
    const bool value = application->configGetBool("/General/AlwaysOnTop", false);
    application->configWriteBool("/General/AlwaysOnTop", !value);
    long style = frame->GetWindowStyleFlag();
    if (value)
        style &= ~long(wxSTAY_ON_TOP);
    else
        style |= wxSTAY_ON_TOP;
    frame->SetWindowStyleFlag(style);
}

// ---- The tree ----------------------------------------------------------------

void GUIController::createTreeImageList() {
    auto* images = new wxImageList(16, 16, true, treerules::IMAGE_COUNT);
    for (int i = 0; i < treerules::IMAGE_COUNT; ++i) {
        wxBitmap bitmap = loadResourceBitmap(treerules::treeImageResource(i));
        if (!bitmap.IsOk())
            bitmap = wxBitmap(16, 16);
        else if (bitmap.GetWidth() != 16 || bitmap.GetHeight() != 16)
            bitmap = wxBitmap(bitmap.ConvertToImage().Scale(16, 16, wxIMAGE_QUALITY_HIGH));
        images->Add(bitmap);
    }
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
    treeCtrl->SetItemData(item, data);
    delete old;
}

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

int GUIController::chooseDeviceImage(const DeviceEvent& device) {
    return treerules::chooseDeviceImage(device);
}

void GUIController::handleLookupStatusText(wxThreadEvent& event) {
    treeCtrl->SetItemText(treeCtrl->GetRootItem(), treerules::rootLabel(event.GetString()));
}

void GUIController::handleConnectionEvent(wxThreadEvent& event) {
    event.Skip();
    const ConnectionEvent connection = event.GetPayload<ConnectionEvent>();
    const treerules::ConnectionRow look = treerules::connectionRow(connection);
    const wxTreeItemId root = treeCtrl->GetRootItem();
    wxTreeItemId row = findConnectionItem(connection.connectionId);
    if (row.IsOk()) {
        treeCtrl->SetItemText(row, look.label);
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
    if ((connection.state & treerules::CONNECTION_CONNECTED) && autoExpandTree())
        treeCtrl->Expand(root);
    if (look.removeDevices)
        treeCtrl->DeleteChildren(row);
    if (look.removeRow)
        treeCtrl->Delete(row);
    treeCtrl->Refresh();
}

void GUIController::handleDeviceEvent(wxThreadEvent& event) {
    event.Skip();
    const DeviceEvent device = event.GetPayload<DeviceEvent>();
    const wxTreeItemId server = findConnectionItem(device.connectionId);
    if (!server.IsOk()) {
        treeCtrl->Refresh();
        return;
    }
    const treerules::DeviceRow look = treerules::deviceRow(device);
    wxTreeItemId row;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId item = treeCtrl->GetFirstChild(server, cookie); item.IsOk();
         item = treeCtrl->GetNextChild(server, cookie)) {
        auto* data = dynamic_cast<DeviceTreeItemData*>(treeCtrl->GetItemData(item));
        if (data && data->address == device.address && data->connectionId == device.connectionId) {
            row = item;
            break;
        }
    }
    if (row.IsOk()) {
        if (device.state == 0) {
            treeCtrl->Delete(row);
        } else {
            auto* old = static_cast<DeviceTreeItemData*>(treeCtrl->GetItemData(row));
            const wxString port = look.boundHere ? old->comPortName : wxString();
            treeCtrl->SetItemText(row, treerules::comPortPrefix(port) + look.label);
            treeCtrl->SetItemBold(row, look.bold);
            replaceItemData(row, new DeviceTreeItemData(device, port));
            treeCtrl->SortChildren(server);
        }
    } else if (device.state != 0) {
        treeCtrl->AppendItem(server, look.label, chooseDeviceImage(device), -1,
                             new DeviceTreeItemData(device, wxString()));
        treeCtrl->SortChildren(server);
        if (autoExpandTree() && treeCtrl->GetChildrenCount(server, true) == 1)
            treeCtrl->Expand(server);
    }
    treeCtrl->Refresh();
}

void GUIController::handleDeviceComPortName(wxThreadEvent& event) {
    event.Skip();
    const AddressConnIdStringPayload payload = event.GetPayload<AddressConnIdStringPayload>();
    const wxTreeItemId server = findConnectionItem(payload.connectionId);
    if (!server.IsOk())
        return;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId item = treeCtrl->GetFirstChild(server, cookie); item.IsOk();
         item = treeCtrl->GetNextChild(server, cookie)) {
        auto* data = dynamic_cast<DeviceTreeItemData*>(treeCtrl->GetItemData(item));
        if (data && data->address == payload.address) {
            data->comPortName = payload.string;
            treeCtrl->SetItemText(item, treerules::comPortRowLabel(payload.string, *data));
            return;
        }
    }
}

void GUIController::handleTreeItemCollapsed(wxTreeEvent& event) {
    if (event.GetItem() == treeCtrl->GetRootItem())
        treeCtrl->ExpandAll();
}

void GUIController::handleTreeSelectionChanged(wxTreeEvent& event) {
    event.Skip();
    wxArrayTreeItemIds selected;
    const size_t n = treeCtrl->GetSelections(selected);
    int firstKind = -1;
    for (size_t i = 0; i < n; ++i) {
        auto* data = dynamic_cast<TreeItemData*>(treeCtrl->GetItemData(selected[i]));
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
    wxMessageBox(message.text, productName(), message.style, frame);
}

void GUIController::handleDisplayCoalescableMessageBox(wxThreadEvent& event) {
    const MessageBoxEvent message = event.GetPayload<MessageBoxEvent>();
    wxMessageBox(message.text, productName(), message.style, frame);
}

// The dialogs behind these events are not part of the desktop yet: the
// event goes on to the other handlers.
void GUIController::handleShowAbout(wxThreadEvent& event) {
    event.Skip();
    wxLogDebug("About box requested");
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
    wxLogDebug("Device password requested");
}

void GUIController::handleShowStatistics(wxThreadEvent& event) {
    event.Skip();
    wxLogDebug("Statistics requested");
}

void GUIController::handleManageIgnoredDevices(wxThreadEvent& event) {
    event.Skip();
    wxLogDebug("Ignored devices requested");
}
