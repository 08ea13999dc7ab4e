// The road into the administration dialog: the package arrives as an
// application event and the desktop opens it over its main window.
#include "AdminFixture.h"

#include "foundation/AppEventBus.h"
#include "foundation/StartServerAdminPayload.h"
#include "gui/GUIController.h"
#include "gui/GUIFrame.h"
#include "harness/MemoryApplication.h"

namespace admintest {
namespace {

using AdminLaunch = AdminFixture;

TEST_F(AdminLaunch, StartEventOpensThePackageOverTheMainWindow) {
    testutil::MemoryApplication app;
    GUIController desktop("test", &app, false);
    const auto package = encipher(packageText("sample.xrc"), "letmein");
    bool seen = false;
    AppEventBus::post(APP_EVENT_START_SERVER_ADMIN, StartServerAdminPayload(package, 9, "Hub on the bench"));
    wxTEST_DIALOG(wxTheApp->ProcessPendingEvents(), ExpectPassword("letmein"), ExpectAdminDialog([&](wxDialog* d) {
                      seen = true;
                      EXPECT_EQ(d->GetTitle(), "Brevath Configuration for Hub on the bench");
                      EXPECT_EQ(d->GetParent(), static_cast<wxWindow*>(desktop.getFrame()));
                      EXPECT_EQ(ServerAdminController::active()->getConnectionId(), 9);
                      EXPECT_EQ(evalAs<std::string>("StdString(GetValue(TextCtrl(\"hubName\")))"), "Lab hub");
                  }));
    EXPECT_TRUE(seen);
}

} // namespace
} // namespace admintest
