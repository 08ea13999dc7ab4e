#pragma once

#include <wx/event.h>

#include <initializer_list>
#include <memory>
#include <vector>

namespace testutil {

// Records every application event of the given ids that reaches the
// application object while it lives. It lets each event continue to the
// other handlers. Bind and use it on the main thread only.
class EventRecorder {
public:
    explicit EventRecorder(std::initializer_list<int> ids);
    ~EventRecorder();
    EventRecorder(const EventRecorder&) = delete;
    EventRecorder& operator=(const EventRecorder&) = delete;

    size_t count() const { return events.size(); }
    size_t count(int id) const;
    // The n-th recorded event of that id (0 = first), or null.
    const wxThreadEvent* get(int id, size_t n = 0) const;
    const wxThreadEvent* last(int id) const;
    void clear() { events.clear(); }

    std::vector<std::unique_ptr<wxThreadEvent>> events;

private:
    void onEvent(wxThreadEvent& event);
    std::vector<int> ids;
};

} // namespace testutil
