// The hot keys dialog: the two lists filled from /General/HotKeys, a key
// chosen for one action leaving the other list, and what OK writes.
#include "ListDialogFixture.h"

#include "gui/HotKeysController.h"
#include "tests/harness/LogCapture.h"

using namespace testutil;

namespace {

const char HOT_KEYS_KEY[] = "/General/HotKeys";

class HotKeysDialog : public ListDialogFixture {
protected:
    bool open(std::vector<Step> steps, const wxString& serial = "A", uint32_t address = 7) {
        return run([&] { HotKeysController dialog(frame(), &app, "Flash Drive", serial, address); },
                   std::move(steps));
    }
    bool open(const Step& step, const wxString& serial = "A", uint32_t address = 7) {
        return open(std::vector<Step>{step}, serial, address);
    }
    static wxChoice* useList(wxDialog* d) { return control<wxChoice>(d, "useChoice"); }
    static wxChoice* stopList(wxDialog* d) { return control<wxChoice>(d, "stopUsingChoice"); }
    // A choice as the user makes it.
    static void choose(wxChoice* choice, const wxString& text) {
        ASSERT_TRUE(choice->SetStringSelection(text)) << text;
        wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
        event.SetEventObject(choice);
        event.SetInt(choice->GetSelection());
        event.SetString(text);
        choice->GetEventHandler()->ProcessEvent(event);
    }
    static bool has(wxChoice* choice, const char* text) { return choice->FindString(text, true) != wxNOT_FOUND; }
    static Rows allKeys() {
        Rows keys;
        for (const char* m : {"ALT", "CTRL"})
            for (int d = 0; d <= 9; ++d)
                keys.push_back(std::string(m) + "+" + std::to_string(d));
        keys.push_back("None");
        return keys;
    }
};

} // namespace

TEST_F(HotKeysDialog, EmptyStoreOffersEveryKeyAndOkStillWritesAndPosts) {
    EventRecorder events({APP_EVENT_HOT_KEYS_CHANGED});
    EXPECT_TRUE(open([&](wxDialog* d) {
        EXPECT_EQ(d->GetTitle(), "Hot Keys (Flash Drive)");
        EXPECT_EQ(rows(useList(d)), allKeys());
        EXPECT_EQ(rows(stopList(d)), allKeys());
        EXPECT_EQ(useList(d)->GetStringSelection(), "None");
        EXPECT_EQ(stopList(d)->GetStringSelection(), "None");
        click(d, "okButton");
        EXPECT_FALSE(d->IsModal());
    }));
    EXPECT_TRUE(app.has(HOT_KEYS_KEY));
    EXPECT_EQ(app.configGetString(HOT_KEYS_KEY, "x"), "");
    EXPECT_EQ(events.count(APP_EVENT_HOT_KEYS_CHANGED), 1u);
}

TEST_F(HotKeysDialog, TheDevicesOwnKeysShowOnlyInTheirOwnList) {
    app.configWriteString(HOT_KEYS_KEY, "U,A,7,2,49");
    EXPECT_TRUE(open({shot("hotKeysDialog"), [&](wxDialog* d) {
        EXPECT_EQ(useList(d)->GetStringSelection(), "CTRL+1");
        EXPECT_FALSE(has(stopList(d), "CTRL+1"));
        EXPECT_EQ(stopList(d)->GetStringSelection(), "None");
        EXPECT_EQ(useList(d)->GetCount(), 21u);
        EXPECT_EQ(stopList(d)->GetCount(), 20u);
    }}));
    // Another device: the key is taken, offered in neither list.
    EXPECT_TRUE(open(
        [&](wxDialog* d) {
            EXPECT_FALSE(has(useList(d), "CTRL+1"));
            EXPECT_FALSE(has(stopList(d), "CTRL+1"));
            EXPECT_EQ(useList(d)->GetStringSelection(), "None");
        },
        "A", 8));
}

TEST_F(HotKeysDialog, AKeyChosenForOneActionLeavesTheOtherList) {
    EXPECT_TRUE(open([&](wxDialog* d) {
        choose(useList(d), "CTRL+3");
        EXPECT_FALSE(has(stopList(d), "CTRL+3"));
        choose(useList(d), "ALT+4");
        EXPECT_TRUE(has(stopList(d), "CTRL+3"));
        EXPECT_FALSE(has(stopList(d), "ALT+4"));
        choose(useList(d), "None");
        EXPECT_TRUE(has(stopList(d), "ALT+4"));
        EXPECT_EQ(rows(stopList(d)), allKeys());
        // The twin: the stop list takes its key out of the use list and
        // gives it back when it changes.
        choose(stopList(d), "ALT+9");
        EXPECT_FALSE(has(useList(d), "ALT+9"));
        EXPECT_EQ(useList(d)->GetStringSelection(), "None");
        choose(stopList(d), "None");
        EXPECT_EQ(rows(useList(d)), allKeys());
    }));
}

TEST_F(HotKeysDialog, OkWritesEveryEntryWithTheDevicesChoices) {
    const struct {
        const char* stored;
        const char* use;  // chosen, or null to leave
        const char* stop;
        const char* written;
    } cases[] = {
        // "None" removes only the device's use entry.
        {"U,A,7,2,49,S,A,7,1,50,U,B,3,2,51", "None", nullptr, "S,A,7,1,50,U,B,3,2,51"},
        // A changed key replaces the entry in place; a new one goes last.
        {"U,B,3,2,51,U,A,7,2,49", "ALT+6", "CTRL+2", "U,B,3,2,51,U,A,7,1,54,S,A,7,2,50"},
        // A lower-case u is a stop entry, written back as "S".
        {"u,A,7,2,49", nullptr, nullptr, "S,A,7,2,49"},
        // A last group cut short keeps its empty fields.
        {"U,A,7,2,49,U", nullptr, nullptr, "U,A,7,2,49,U,,0,0,0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        app.configWriteString(HOT_KEYS_KEY, c.stored);
        EventRecorder events({APP_EVENT_HOT_KEYS_CHANGED});
        EXPECT_TRUE(open([&](wxDialog* d) {
            if (c.use)
                choose(useList(d), c.use);
            if (c.stop)
                choose(stopList(d), c.stop);
            click(d, "okButton");
        }));
        EXPECT_EQ(str(app.configGetString(HOT_KEYS_KEY, "")), c.written);
        EXPECT_EQ(events.count(APP_EVENT_HOT_KEYS_CHANGED), 1u);
    }
}

TEST_F(HotKeysDialog, CancelAndTheCloseBoxWriteAndPostNothing) {
    const struct {
        const char* way;
        std::function<void(wxDialog*)> close;
    } ways[] = {
        {"Cancel", [](wxDialog* d) { click(d, "cancelButton"); }},
        {"close box", [](wxDialog* d) { d->Close(); }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        app.configWriteString(HOT_KEYS_KEY, "u,A,7,2,49");
        EventRecorder events({APP_EVENT_HOT_KEYS_CHANGED});
        EXPECT_TRUE(open([&](wxDialog* d) {
            choose(useList(d), "CTRL+5");
            w.close(d);
            EXPECT_FALSE(d->IsModal());
        }));
        EXPECT_EQ(app.configGetString(HOT_KEYS_KEY, ""), "u,A,7,2,49");
        EXPECT_EQ(events.count(APP_EVENT_HOT_KEYS_CHANGED), 0u);
    }
}

// A serial holding "," would shift every later field of the stored list:
// nothing is stored for that device, and the other entries stay.
TEST_F(HotKeysDialog, ASerialWithACommaStoresNothing) {
    app.configWriteString(HOT_KEYS_KEY, "U,B,3,2,51");
    EventRecorder events({APP_EVENT_HOT_KEYS_CHANGED});
    LogCapture log;
    EXPECT_TRUE(open(
        [&](wxDialog* d) {
            choose(useList(d), "CTRL+4");
            click(d, "okButton");
            EXPECT_FALSE(d->IsModal());
        },
        "S,1", 7));
    EXPECT_EQ(app.configGetString(HOT_KEYS_KEY, ""), "U,B,3,2,51");
    EXPECT_EQ(events.count(APP_EVENT_HOT_KEYS_CHANGED), 0u);
    bool logged = false;
    for (const auto& r : log.records())
        logged = logged || r.text.find("S,1") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(HotKeysDialog, TitleInTheCurrentLanguage) {
    setLanguage("FR-FR");
    EXPECT_TRUE(open([&](wxDialog* d) {
        EXPECT_EQ(d->GetTitle(), translate("HOTKEYS_DIALOG_TITLE") + " (Flash Drive)");
        EXPECT_NE(translate("HOTKEYS_DIALOG_TITLE"), "Hot Keys");
    }));
    setLanguage("EN-US");
}
