/*
 * Decides whether a dialog description may go to the toolkit, answering with the first reason
 * against it. Expat drives the Reader through its callbacks: start checks each element and pushes
 * it on a stack of open elements, text checks what bitmap elements contain, and the objects met
 * are recorded with their parents and names. Once the whole document has parsed, checkReferences
 * uses those records to look for loops and to bound the size and nesting that references produce.
 */
#include "admin/AdminPackageCheck.h"

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace {

// Property elements that name a bitmap: the resource system takes their
// text as a file to read, so only the stock_id attribute may give one.
bool isBitmapProperty(const std::string& name, const std::string& objectClass) {
    static const std::set<std::string> names{"bitmap", "bitmap2", "icon",    "pressed", "focus",
                                             "disabled", "current", "hover", "selected"};
    if (!names.count(name))
        return false;
    // A book page's "selected" is whether it is the page shown.
    const std::string page = "bookpage";
    // Matches by ending, which covers "notebookpage" and the other page classes.
    return !(name == "selected" && objectClass.size() >= page.size() &&
             objectClass.compare(objectClass.size() - page.size(), page.size(), page) == 0);
}

// Links are indexes into the reader's objects vector, which stay valid while it grows; pointers
// would not.
struct Object {
    int parent = -1;
    bool reference = false;
    std::string ref;
    std::vector<int> kids;
};

// The document read as a stream of elements, without building it.
class Reader {
public:
    explicit Reader(const std::function<bool(const std::string&)>& taken) : taken(taken) {}

    // Serves one document per Reader, since the collected state is never reset.
    std::string read(const char* data, size_t size) {
        if (size > static_cast<size_t>(INT32_MAX))
            return "too large";
        parser = XML_ParserCreate(nullptr);
        if (!parser)
            return "no XML parser";
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &Reader::onStart, &Reader::onEnd);
        XML_SetCharacterDataHandler(parser, &Reader::onText);
        XML_SetStartDoctypeDeclHandler(parser, &Reader::onDoctype);
        const XML_Status status = XML_Parse(parser, data, static_cast<int>(size), XML_TRUE);
        // A refusal stops the parser, which also makes XML_Parse report an error, so the generic
        // message is used only when no reason is set.
        if (status != XML_STATUS_OK && why.empty())
            why = std::string("not well-formed XML (") + XML_ErrorString(XML_GetErrorCode(parser)) + ")";
        XML_ParserFree(parser);
        // Done after the parse because a reference may come before the object it names.
        if (why.empty())
            checkReferences();
        return why;
    }

private:
    // One open element; the stack holds the path from the root to the current one. object and
    // objectClass let an inner property find the object it belongs to.
    struct Element {
        std::string name;
        int object = -1;  // the object this element is, or -1
        std::string objectClass;
        bool bitmap = false;
    };

    void refuse(const std::string& reason) {
        // The first reason is kept, as callbacks may still arrive after the stop.
        if (why.empty())
            why = reason;
        XML_StopParser(parser, XML_FALSE);
    }

    static const char* attribute(const XML_Char** attributes, const char* name) {
        for (size_t i = 0; attributes[i]; i += 2)
            if (std::strcmp(attributes[i], name) == 0)
                return attributes[i + 1];
        return nullptr;
    }

    int enclosingObject() const {
        for (auto it = stack.rbegin(); it != stack.rend(); ++it)
            if (it->object >= 0)
                return it->object;
        return -1;
    }
    std::string enclosingClass() const {
        for (auto it = stack.rbegin(); it != stack.rend(); ++it)
            if (it->object >= 0)
                return it->objectClass;
        return std::string();
    }

    void start(const std::string& name, const XML_Char** attributes) {
        // The element being opened is not on the stack yet, hence the 1: 64 levels pass and the
        // 65th is refused.
        if (stack.size() + 1 > AdminPackageCheck::MAX_DEPTH)
            return refuse("elements nested deeper than " + std::to_string(AdminPackageCheck::MAX_DEPTH) + " levels");
        Element e;
        e.name = name;
        if (name == "object" || name == "object_ref") {
            if (attribute(attributes, "subclass"))
                return refuse("an object with a subclass");
            if (objects.size() + 1 > AdminPackageCheck::MAX_OBJECTS)
                return refuse("more than " + std::to_string(AdminPackageCheck::MAX_OBJECTS) + " objects");
            const char* cls = attribute(attributes, "class");
            // Only the root is open when one of its direct children starts. A root that is itself
            // an object meets an empty stack and so is not top level.
            const bool topLevel = stack.size() == 1;
            if (name == "object" && !cls)
                return refuse("an object without a class");
            if (cls) {
                const std::string c = cls;
                if (!AdminPackageCheck::allowedClasses().count(c))
                    return refuse("an object of the class \"" + c + "\"");
                if ((c == "wxDialog" || c == "script") && !topLevel)
                    return refuse("a " + c + " object inside another object");
                e.objectClass = c;
                e.bitmap = c == "wxBitmap" || c == "wxIcon";
            }
            Object o;
            o.parent = enclosingObject();
            o.reference = name == "object_ref";
            if (o.reference) {
                const char* ref = attribute(attributes, "ref");
                if (!ref)
                    return refuse("a reference without a target");
                o.ref = ref;
            }
            e.object = static_cast<int>(objects.size());
            if (o.parent >= 0)
                objects[o.parent].kids.push_back(e.object);
            if (const char* n = attribute(attributes, "name"))
                named[n].push_back(e.object);
            objects.push_back(std::move(o));
        } else {
            e.bitmap = isBitmapProperty(name, enclosingClass());
        }
        if (e.bitmap && !attribute(attributes, "stock_id"))
            return refuse("a bitmap that is not stock art (\"" + name + "\")");
        // Pushed last, so the lookups above see only the enclosing elements, not this one.
        stack.push_back(std::move(e));
    }

    void text(const char* s, int length) {
        // Expat may deliver one run of text in several pieces; testing character by character
        // needs no joining. Whitespace from indentation passes.
        if (stack.empty() || !stack.back().bitmap)
            return;
        for (int i = 0; i < length; ++i)
            if (s[i] != ' ' && s[i] != '\t' && s[i] != '\r' && s[i] != '\n')
                return refuse("a bitmap read from a file (\"" + stack.back().name + "\")");
    }

    // A reference repeats the object it names (and everything inside it) in
    // its place. Every object of that name counts, whichever the toolkit
    // picks; the objects with the repetitions, and their nesting, stay
    // within the bounds, and no object may come to contain itself.
    void checkReferences() {
        // Builds a graph whose edges lead from an object to its kids and, for a reference, to
        // every object of the target name, then computes size and height bottom up.
        const size_t n = objects.size();
        std::vector<std::vector<int>> next(n);
        for (size_t i = 0; i < n; ++i) {
            next[i] = objects[i].kids;
            if (!objects[i].reference)
                continue;
            const std::string& ref = objects[i].ref;
            // Assigns why directly because the parser that refuse would stop is already freed.
            if (taken(ref))
                return void(why = "a reference to \"" + ref + "\", a name of the client's own resources");
            auto it = named.find(ref);
            if (it == named.end())
                return void(why = "a reference to \"" + ref + "\", which the package does not define");
            next[i].insert(next[i].end(), it->second.begin(), it->second.end());
        }
        // Depth first without recursion: 0 unseen, 1 on the path, 2 done.
        std::vector<char> state(n, 0);
        std::vector<size_t> count(n, 0), height(n, 0);
        // One above the limit is enough to show an excess, and capping sums there keeps chains of
        // references that double the count from overflowing.
        const size_t cap = AdminPackageCheck::MAX_OBJECTS + 1;
        for (size_t root = 0; root < n; ++root) {
            if (state[root])
                continue;
            std::vector<std::pair<size_t, size_t>> path{{root, 0}};
            state[root] = 1;
            while (!path.empty()) {
                // These are references into path, so neither may be used after emplace_back, which
                // can move the elements; the edge is advanced before that.
                auto& [node, edge] = path.back();
                if (edge < next[node].size()) {
                    const size_t to = static_cast<size_t>(next[node][edge++]);
                    // Reaching an object still on the path closes a loop, as when an object named
                    // "a" holds a reference to "a".
                    if (state[to] == 1)
                        return void(why = "a reference that contains itself");
                    if (state[to] == 0) {
                        state[to] = 1;
                        path.emplace_back(to, 0);
                    }
                    continue;
                }
                // All successors are done here, so their figures are final. A reference to a panel
                // with two plain controls counts 1 + 3 = 4 and has height 3; a parent holding just
                // that reference gets 5 and 4.
                size_t c = 1, h = 1;
                for (int to : next[node]) {
                    c = std::min(cap, c + count[static_cast<size_t>(to)]);
                    h = std::max(h, 1 + height[static_cast<size_t>(to)]);
                }
                count[node] = c;
                height[node] = std::min(cap, h);
                state[node] = 2;
                path.pop_back();
            }
        }
        size_t total = 0, deepest = 0;
        // Nested objects are already inside the figures of their outermost parent, so adding them
        // again would count them twice.
        for (size_t i = 0; i < n; ++i)
            if (objects[i].parent < 0) {
                total = std::min(cap, total + count[i]);
                deepest = std::max(deepest, height[i]);
            }
        if (total > AdminPackageCheck::MAX_OBJECTS)
            why = "more than " + std::to_string(AdminPackageCheck::MAX_OBJECTS) + " objects with what references repeat";
        else if (deepest > AdminPackageCheck::MAX_DEPTH)
            why = "objects nested deeper than " + std::to_string(AdminPackageCheck::MAX_DEPTH) +
                  " levels with what references repeat";
    }

    static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** attributes) {
        static_cast<Reader*>(self)->start(name, attributes);
    }
    static void XMLCALL onEnd(void* self, const XML_Char*) {
        Reader* r = static_cast<Reader*>(self);
        // After a refused root the stack is empty, yet Expat may still report the end of an empty
        // element.
        if (!r->stack.empty())
            r->stack.pop_back();
    }
    static void XMLCALL onText(void* self, const XML_Char* s, int length) {
        static_cast<Reader*>(self)->text(s, length);
    }
    // Refusing at the start of the declaration stops the parse before entities it defines can be
    // expanded.
    static void XMLCALL onDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<Reader*>(self)->refuse("a document type declaration");
    }

    // Borrowed: the function must outlive the reader, as the member passed by problem does.
    const std::function<bool(const std::string&)>& taken;
    XML_Parser parser = nullptr;
    std::string why;
    std::vector<Element> stack;
    std::vector<Object> objects;
    // Names need not be unique, so each keeps the indexes of all its objects.
    std::map<std::string, std::vector<int>> named;
};

} // namespace

// The match is exact, case included. A class added here whose bitmap properties have other names
// also needs those names in isBitmapProperty.
const std::set<std::string>& AdminPackageCheck::allowedClasses() {
    static const std::set<std::string> classes{
        // the dialog and the script (top level only)
        "wxDialog", "script",
        // panels and books
        "wxPanel", "wxScrolledWindow", "wxNotebook", "notebookpage", "wxSimplebook", "simplebookpage",
        "wxChoicebook", "choicebookpage", "wxListbook", "listbookpage",
        // sizers
        "wxBoxSizer", "wxStaticBoxSizer", "wxGridSizer", "wxFlexGridSizer", "wxGridBagSizer", "wxWrapSizer",
        "wxStdDialogButtonSizer", "sizeritem", "spacer", "button",
        // controls
        "wxButton", "wxBitmapButton", "wxToggleButton", "wxCheckBox", "wxRadioButton", "wxRadioBox", "wxChoice",
        "wxComboBox", "wxListBox", "wxCheckListBox", "wxTextCtrl", "wxStaticText", "wxStaticLine", "wxStaticBox",
        "wxStaticBitmap", "wxSpinCtrl", "wxSpinButton", "wxSlider", "wxGauge",
        // bitmaps and icons (stock art)
        "wxBitmap", "wxIcon",
        // the pop-up menus of the script
        "wxMenu", "wxMenuItem", "separator", "break"};
    return classes;
}

AdminPackageCheck::AdminPackageCheck(std::function<bool(const std::string&)> nameTaken)
    : taken(std::move(nameTaken)) {}

std::string AdminPackageCheck::problem(const char* data, size_t size) const {
    Reader reader(taken);
    return reader.read(data, size);
}
