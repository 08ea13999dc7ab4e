// The server-backed list dialogs against the real protocol stack: a
// simulated hub that keeps its own ignore and reverse-client lists, a
// logged-in connection with its protocol handler, and the dialog between.
#include "gui/ListDialogFixture.h"

#include "HubControlService.h"
#include "HubLinkKit.h"
#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/IgnoreDevicePayload.h"
#include "foundation/ReversePayload.h"
#include "gui/ManageIgnoresDialogController.h"
#include "gui/ReverseClientsDialogController.h"

#include <algorithm>

using namespace testutil;
using linktest::HubLink;

namespace {

// Connects the dialogs to a simulated hub whose lists live in hubControl. The tests seed those
// lists with application events, work the dialog, and compare what it shows with what the hub
// holds.
class OverHub : public ListDialogFixture {
protected:
    void SetUp() override {
        ListDialogFixture::SetUp();
        SimHubOptions options;
        options.devices = SimDevice::defaultSet(2);
        // The reverse-client tests address the hub by this serial number, in their payloads and in
        // the dialog's constructor.
        options.serverSerial = "SER-LD";
        link = std::make_unique<HubLink>(options);
        // A fatal failure in SetUp() makes the test framework skip the test body, so no test runs
        // with a link that did not come up.
        ASSERT_TRUE(link->ok());
        hubControl.install(link->hub());
    }
    // The link goes first, while the base fixture it was built on is still in place.
    void TearDown() override {
        link.reset();
        ListDialogFixture::TearDown();
    }
    // Works on its own copy. It serves comparisons where the order of the entries does not matter.
    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }

    // The service outlives the link, whose hub holds its handlers.
    HubControlService hubControl;
    // Declared after the service and so destroyed before it, even if TearDown() did not reset it.
    std::unique_ptr<HubLink> link;
};

using IgnoredDevicesOverHub = OverHub;
using ReverseClientsOverHub = OverHub;

} // namespace

TEST_F(IgnoredDevicesOverHub, ShowsTheHubsListAndUnignoreShrinksIt) {
    AppEventBus::post(APP_EVENT_PERFORM_IGNORE_DEVICE, IgnoreDevicePayload(0x0781, 0x5567, 1, "SN-1", true));
    AppEventBus::post(APP_EVENT_PERFORM_IGNORE_DEVICE, IgnoreDevicePayload(0x046d, 0xc31c, 1, "", false));
    // Both entries must have reached the hub before the dialog opens, or it could be given a
    // shorter list.
    ASSERT_TRUE(pumpUntil([&] { return hubControl.ignoreList().size() == 2; }, 20000));

    // Set by the first step and used again by the last, so the steps depend on their order and on
    // the dialog staying open between them.
    wxListBox* list = nullptr;
    EXPECT_TRUE(run([&] { ManageIgnoresDialogController dialog(frame(), 1); },
                    {[&](wxDialog* d) {
                         list = control<wxListBox>(d, "listBox");
                         // The rows come from the hub's answer, which can arrive after the dialog
                         // has opened.
                         EXPECT_TRUE(pumpUntil([&] { return list->GetCount() == 2; }, 20000));
                         // The entry without a serial number keeps the padding after its product
                         // id, hence the trailing blanks.
                         EXPECT_EQ(rows(list), (Rows{"0x0781       0x5567       SN-1", "0x046d       0xc31c       "}));
                     },
                     shot("manageIgnoresDialog"),
                     [&](wxDialog* d) {
                         list->SetSelection(0);
                         click(d, "delButton");
                         EXPECT_TRUE(pumpUntil([&] { return hubControl.ignoreList().size() == 1; }, 20000));
                         // The hub is checked as well as the list box: the entry left is the one
                         // without a serial number, which the hub writes as vendor/product in bare
                         // hex.
                         EXPECT_EQ(hubControl.ignoreList(), std::vector<std::string>{"046d/c31c"});
                         EXPECT_EQ(rows(list), Rows{"0x046d       0xc31c       "});
                         click(d, wxID_OK);
                     }}));
}

TEST_F(ReverseClientsOverHub, ShowsAddsAndRemovesTheHubsEntries) {
    AppEventBus::post(APP_EVENT_ADD_REVERSE_CLIENT, ReversePayload("SER-LD", "10.0.0.5", 17600));
    AppEventBus::post(APP_EVENT_ADD_REVERSE_CLIENT, ReversePayload("SER-LD", "10.0.0.6", 17599));
    ASSERT_TRUE(pumpUntil([&] { return hubControl.reverseClients().size() == 2; }, 20000));

    wxListBox* list = nullptr;
    EXPECT_TRUE(run([&] { ReverseClientsDialogController dialog(frame(), false, "SER-LD"); },
                    {[&](wxDialog* d) {
                         list = control<wxListBox>(d, "listBox");
                         EXPECT_TRUE(pumpUntil([&] { return list->GetCount() == 2; }, 20000));
                         EXPECT_EQ(rows(list), (Rows{"10.0.0.5:17600", "10.0.0.6:17599"}));
                     },
                     shot("reverseClientsDialog"),
                     [&](wxDialog* d) {
                         // The inner parentheses keep the comma expression one macro argument.
                         // flush() runs inside it so that a prompt opened by a pending event is
                         // still caught.
                         wxTEST_DIALOG((click(d, "addButton"), flush()), ExpectListPrompt("client_ip", "10.0.0.7"));
                         EXPECT_TRUE(pumpUntil([&] { return hubControl.reverseClients().size() == 3; }, 20000));
                         // The address was typed without a port, and the hub lists it with 17600.
                         EXPECT_EQ(sorted(hubControl.reverseClients()),
                                   (Rows{"10.0.0.5:17600", "10.0.0.6:17599", "10.0.0.7:17600"}));
                         // Row 0 is the first entry seeded above, so the hub goes from three
                         // entries back to two.
                         list->SetSelection(0);
                         click(d, "delButton");
                         EXPECT_TRUE(pumpUntil([&] { return hubControl.reverseClients().size() == 2; }, 20000));
                         EXPECT_EQ(sorted(hubControl.reverseClients()), (Rows{"10.0.0.6:17599", "10.0.0.7:17600"}));
                         EXPECT_EQ(rows(list), (Rows{"10.0.0.6:17599", "10.0.0.7:17600"}));
                     }}));
    // Opened again, the dialog shows the hub's list as it now is.
    EXPECT_TRUE(run([&] { ReverseClientsDialogController dialog(frame(), false, "SER-LD"); }, [&](wxDialog* d) {
        wxListBox* again = control<wxListBox>(d, "listBox");
        EXPECT_TRUE(pumpUntil([&] { return again->GetCount() == 2; }, 20000));
        EXPECT_EQ(sorted(rows(again)), (Rows{"10.0.0.6:17599", "10.0.0.7:17600"}));
    }));
}
