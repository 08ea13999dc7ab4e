#pragma once

#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"

#include <wx/app.h>
#include <wx/event.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The events that one component listens to. A component holds one as a
// member and binds through it:
//
//     events.on(APP_EVENT_DEVICE_STATE, &DeviceTree::onDeviceState, this);
//     events.on(APP_EVENT_SHOW_ABOUT, [this](wxThreadEvent&) { showAbout(); });
//     events.bind(frame, wxEVT_CLOSE_WINDOW, &MainWindow::onClose, this);
//
// Application events are bound on the application object (nothing is bound
// while there is none), and counted as listened to (AppEventBus::hasListener)
// while bound. The destructor unbinds everything, newest first, so
// the component needs no Unbind and no "bound" flag of its own; clear() does
// the same earlier (a stop), after which the subscription may bind again.
// Declare it after the members its handlers use, so that it goes first.
//
// Binding and unbinding happen on the main thread, like the toolkit's own.
// An event source given to bind() must outlive the subscription, or be
// unbound with clear() before it goes; the application object may go first.
class AppEventSubscription {
public:
    AppEventSubscription() = default;
    ~AppEventSubscription() { clear(); }
    AppEventSubscription(const AppEventSubscription&) = delete;
    AppEventSubscription& operator=(const AppEventSubscription&) = delete;

    // A member function of object for one application event.
    template <typename Carrier, typename Class, typename Object>
    void on(AppEvent<Carrier> event, void (Class::*handler)(wxThreadEvent&), Object* object) {
        wxAppConsole* app = wxAppConsole::GetInstance();
        if (!app)
            return;
        app->Bind(wxEVT_THREAD, handler, object, event.id);
        AppEventBus::addListener(event.id);
        unbinders.push_back([app, handler, object, id = event.id] {
            AppEventBus::removeListener(id);
            if (wxAppConsole::GetInstance() == app)
                app->Unbind(wxEVT_THREAD, handler, object, id);
        });
    }

    // Any callable taking wxThreadEvent& for one application event.
    template <typename Carrier>
    void on(AppEvent<Carrier> event, std::function<void(wxThreadEvent&)> function) {
        slots.push_back(std::make_unique<Slot>(Slot{std::move(function)}));
        on(event, &Slot::call, slots.back().get());
    }

    // Any event type of any source (a window, a timer) to a member function.
    template <typename EventTag, typename Class, typename EventArg, typename Object>
    void bind(wxEvtHandler* source, const EventTag& type, void (Class::*handler)(EventArg&), Object* object,
              int id = wxID_ANY) {
        source->Bind(type, handler, object, id);
        unbinders.push_back([source, type, handler, object, id] { source->Unbind(type, handler, object, id); });
    }

    // Unbinds everything now, newest first.
    void clear() {
        while (!unbinders.empty()) {
            const std::function<void()> unbind = std::move(unbinders.back());
            unbinders.pop_back();
            unbind();
        }
        slots.clear();
    }

    bool empty() const { return unbinders.empty(); }

private:
    struct Slot {
        std::function<void(wxThreadEvent&)> function;
        void call(wxThreadEvent& event) { function(event); }
    };
    std::vector<std::function<void()>> unbinders;
    std::vector<std::unique_ptr<Slot>> slots;
};
