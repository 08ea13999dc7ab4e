// frontend: the desktop front end of a client that runs as a service,
// entered through kdclient's own entry and factory with the front end asked
// for (kdclient itself never asks for it). For script tests:
//
//   HARLUNE_FRONTEND_RECORD=<file>    each message box is answered OK and
//       its text appended as "MESSAGE <text>" (line feeds written as \n);
//       after each change of the tree its rows are appended as a block
//       "TREE", one line per row "<depth> <label>" (" [bold]" for a bold
//       row), "END".
//   HARLUNE_FRONTEND_COMMANDS=<file>  lines appended to this file are run
//       once each, in order:
//         use <label prefix>   the device command on the first device row
//                              whose label begins so (a use, as in the
//                              device menu)
//         menu <item name>     the main window's menu item of that name
//         exit                 the exit request of the Exit menu
//
// Exit status 0 on every road once the toolkit started.
#include "core/ProcessEntry.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppExitRequestPayload.h"
#include "gui/ApplicationEntry.h"
#include "gui/DeviceTreeItemData.h"
#include "gui/GUIController.h"
#include "gui/GUIFrame.h"
#include "gui/ServiceGUIApplication.h"

#include <wx/app.h>
#include <wx/eventfilter.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/treectrl.h>
#include <wx/xrc/xmlres.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string recordPath() {
    const char* path = std::getenv("HARLUNE_FRONTEND_RECORD");
    return path ? path : "";
}

void record(const std::string& text) {
    const std::string path = recordPath();
    if (path.empty())
        return;
    std::ofstream out(path, std::ios::app);
    out << text;
}

std::string oneLine(const wxString& text) {
    std::string out;
    for (const char c : text.utf8_string()) {
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Message boxes are recorded and answered OK; other dialogs are shown.
class MessageRecorder : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override {
        auto* message = dynamic_cast<wxMessageDialog*>(dialog);
        if (!message || recordPath().empty())
            return wxID_NONE;
        record("MESSAGE " + oneLine(message->GetMessage()) + "\n");
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

GUIController* desktop() {
    auto* app = dynamic_cast<ServiceGUIApplication*>(wxTheApp);
    return app ? dynamic_cast<GUIController*>(app->controller) : nullptr;
}

void addRows(wxTreeCtrl* tree, const wxTreeItemId& item, int depth, std::string& out) {
    if (!item.IsOk())
        return;
    out += std::to_string(depth) + " " + oneLine(tree->GetItemText(item)) + (tree->IsBold(item) ? " [bold]" : "") + "\n";
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk(); c = tree->GetNextChild(item, cookie))
        addRows(tree, c, depth + 1, out);
}

wxTreeItemId findDevice(wxTreeCtrl* tree, const wxTreeItemId& item, const wxString& prefix) {
    if (!item.IsOk())
        return item;
    if (dynamic_cast<DeviceTreeItemData*>(tree->GetItemData(item)) && tree->GetItemText(item).StartsWith(prefix))
        return item;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk(); c = tree->GetNextChild(item, cookie)) {
        const wxTreeItemId found = findDevice(tree, c, prefix);
        if (found.IsOk())
            return found;
    }
    return wxTreeItemId();
}

// Watches the desktop of the running front end: records its tree when it
// changes and runs the commands of the command file. Started from the first
// event of the running main loop.
class Driver : public wxEventFilter {
public:
    int FilterEvent(wxEvent&) override {
        if (!timer && wxTheApp && wxTheApp->IsMainLoopRunning()) {
            timer = new wxTimer;
            timer->Bind(wxEVT_TIMER, &Driver::tick, this);
            timer->Start(100);
        }
        return Event_Skip;
    }
    ~Driver() override { delete timer; }

private:
    void tick(wxTimerEvent&) {
        GUIController* controller = desktop();
        if (!controller) {
            timer->Stop();
            return;
        }
        wxTreeCtrl* tree = controller->getTreeCtrl();
        std::string rows;
        addRows(tree, tree->GetRootItem(), 0, rows);
        if (rows != lastRows) {
            lastRows = rows;
            record("TREE\n" + rows + "END\n");
        }
        runCommands(controller);
    }

    void runCommands(GUIController* controller) {
        const char* path = std::getenv("HARLUNE_FRONTEND_COMMANDS");
        if (!path)
            return;
        std::ifstream in(path);
        std::string line;
        std::vector<std::string> lines;
        while (std::getline(in, line))
            lines.push_back(line);
        for (; commandsRun < lines.size(); ++commandsRun) {
            const wxString command = wxString::FromUTF8(lines[commandsRun]);
            if (command.StartsWith("use ")) {
                wxTreeCtrl* tree = controller->getTreeCtrl();
                const wxTreeItemId item = findDevice(tree, tree->GetRootItem(), command.Mid(4));
                if (item.IsOk() && dynamic_cast<DeviceTreeItemData*>(tree->GetItemData(item))) {
                    // The desktop's own device command on that row, as a
                    // user's double click or Enter runs it.
                    tree->UnselectAll();
                    tree->SelectItem(item);
                    tree->SetFocusedItem(item);
                    controller->toggleUseSelectedDevices(item);
                } else
                    std::fprintf(stderr, "frontend: no device row \"%s\"\n", command.Mid(4).utf8_str().data());
            } else if (command.StartsWith("menu ")) {
                wxCommandEvent menu(wxEVT_MENU, XRCID(command.Mid(5)));
                controller->getFrame()->GetEventHandler()->ProcessEvent(menu);
            } else if (command == "exit") {
                AppEventBus::post(APP_EVENT_EXIT_REQUEST, AppExitRequestPayload(true));
                return;
            }
        }
    }

    wxTimer* timer = nullptr;
    std::string lastRows;
    size_t commandsRun = 0;
};

} // namespace

int main(int argc, char** argv) {
    MessageRecorder messages;
    messages.Register();
    Driver driver;
    wxEvtHandler::AddFilter(&driver);
    serviceFrontEndRequested = true;
    const int status = enterApplication(argc, argv);
    wxEvtHandler::RemoveFilter(&driver);
    messages.Unregister();
    return status;
}
