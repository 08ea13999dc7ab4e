// A script in the style of a server's administration package, run against
// stand-ins for the toolkit controls registered the way the administration
// dialog registers them: types, base-class pairs, free functions and member
// functions, then the callbacks called by name.
#include "admin/script/Engine.h"
#include "admin/script/EvalError.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using harlune::script::Engine;

namespace {

struct Window {
    virtual ~Window() = default;
    std::string name;
    bool enabled = true;
    bool Enable(bool on) {
        enabled = on;
        return true;
    }
};
struct ItemContainer {
    virtual ~ItemContainer() = default;
    std::vector<std::string> items;
};
struct Control : Window {};
// Two unrelated polymorphic bases, with Window reached through the second. A pointer to the Window
// part need not equal the ComboBox pointer, so a call such as servers.Enable(false) depends on a
// real base conversion, not on reusing the address.
struct ComboBox : ItemContainer, Control {
    std::string value;
};
struct CheckBox : Control {
    bool checked = false;
    bool IsChecked() const { return checked; }
    void SetValue(bool v) { checked = v; }
};
// A string type distinct from std::string, so the script has to convert with wxString() and
// StdString() where a function takes the other one.
struct Text {
    std::string utf8;
};
struct Tokenizer {
    std::vector<std::string> tokens;
    // Index of the first token not yet handed out; equal to tokens.size() once all are used up.
    size_t next = 0;
};

class AdminStyleScript : public ::testing::Test {
protected:
    void SetUp() override {
        e.addBaseClass<Window, Control>();
        e.addBaseClass<Control, ComboBox>();
        // Window is registered for ComboBox directly, beside the two steps that lead there through
        // Control; CheckBox gets the same treatment below.
        e.addBaseClass<Window, ComboBox>();
        e.addBaseClass<ItemContainer, ComboBox>();
        e.addBaseClass<Control, CheckBox>();
        e.addBaseClass<Window, CheckBox>();
        e.addType<Window>("wxWindow");
        e.addType<ComboBox>("wxComboBox");
        e.addType<CheckBox>("wxCheckBox");
        e.addType<ItemContainer>("wxItemContainer");
        e.addType<Text>("wxString");
        e.addType<Tokenizer>("wxStringTokenizer");
        combo.name = "servers";
        check.name = "autostart";
        // Hands out the address of the fixture's own control, so changes made by the script are
        // visible to the test. An unknown name gives null.
        e.add("ComboBox", [this](const std::string& n) { return n == combo.name ? &combo : nullptr; });
        e.add("CheckBox", [this](const std::string& n) { return n == check.name ? &check : nullptr; });
        e.add("wxString", [](const std::string& s) { return Text{s}; });
        e.add("StdString", [](const Text& t) { return t.utf8; });
        // A script's -1 for len becomes the largest size_t, which substr cuts to the rest:
        // ("abcdef", 2, -1) gives "cdef". A start equal to the size is allowed and gives an empty
        // string; one beyond it throws.
        e.add("SubStr", [](const std::string& s, size_t start, size_t len) {
            if (start > s.size()) throw std::out_of_range("SubStr start beyond the end");
            return s.substr(start, len);
        });
        e.add("Clear", [](ComboBox* c) {
            if (c) c->items.clear();
        });
        // Takes the container base, so passing the script's combo box works through the
        // ItemContainer pair registered above.
        e.add("Append", [](ItemContainer* c, const Text& t) {
            if (c) c->items.push_back(t.utf8);
        });
        e.add("GetValue", [](ComboBox* c) { return Text{c ? c->value : std::string()}; });
        e.add("IsChecked", &CheckBox::IsChecked);
        e.add("SetValue", &CheckBox::SetValue);
        // Registered as a member function, this can be called as servers.Enable(false) or
        // Enable(servers, false), but unlike the helpers above it needs an object: null ends in an
        // EvalError.
        e.add("Enable", &Window::Enable);
        // Ends a token at each delimiter and keeps empty ones: "alpha;beta;;gamma" gives four
        // tokens, the third empty, and an empty text gives one empty token. The script gets a
        // plain pointer while the fixture keeps ownership; it stays valid when the vector grows,
        // since only the unique_ptrs move.
        e.add("StringTokenizer", [this](const std::string& s, const std::string& delims) {
            auto t = std::make_unique<Tokenizer>();
            std::string cur;
            for (char c : s) {
                if (delims.find(c) != std::string::npos) {
                    t->tokens.push_back(cur);
                    cur.clear();
                } else {
                    cur += c;
                }
            }
            t->tokens.push_back(cur);
            tokenizers.push_back(std::move(t));
            return tokenizers.back().get();
        });
        e.add("HasMoreTokens", [](Tokenizer* t) { return t && t->next < t->tokens.size(); });
        // Returns the current token and steps past it. A non-null tokenizer must have a token
        // left, which the script's loop ensures by asking HasMoreTokens first.
        e.add("GetNextToken", [](Tokenizer* t) { return Text{t ? t->tokens[t->next++] : std::string()}; });
        // Two overloads share the name and are told apart by argument count. The longer form joins
        // its arguments with "|" so that a request can be compared as one string.
        e.add("RemoteExec", [this](const std::string& a, const std::string& b) { requests.push_back(a + "|" + b); });
        e.add("RemoteExec", [this](const std::string& a) { requests.push_back(a); });
        e.add("Log", [this](const std::string& s) { log.push_back(s); });
    }

    Engine e;
    ComboBox combo;
    CheckBox check;
    std::vector<std::unique_ptr<Tokenizer>> tokenizers;
    std::vector<std::string> requests;
    std::vector<std::string> log;
};

// Only the top-level statements run on evaluation; the functions wait for the host. Both onList
// forms go through fillServers, which empties names and the control first, so a new reply replaces
// the old list. The break in a case is needed because a matched case otherwise runs on into the
// next.
const char* const kScript = R"(
// administration page of a hub
global servers = ComboBox("servers")
global auto_start = CheckBox("autostart")
global names = []

Clear(servers)
RemoteExec("list")

def fillServers(text) {
  var tok = StringTokenizer(text, ";")
  names.clear()
  Clear(servers)
  while (HasMoreTokens(tok)) {
    var item = StdString(GetNextToken(tok))
    if (!item.empty()) {
      names.push_back(item)
      Append(servers, wxString(item))
    }
  }
  Log("${names.size()} servers")
}

def onList(result) { fillServers(result) }
def onList(result, extra) { fillServers(result); Log("extra " + extra) }

def buttonClicked(name) {
  switch (name) {
    case ("apply") {
      RemoteExec("apply", StdString(GetValue(servers)) + "," + to_string(auto_start.IsChecked()))
      break
    }
    case ("disable") {
      servers.Enable(false)
      break
    }
    default {
      Log("unknown button " + name)
    }
  }
}

def checkClicked(name, bool checked) {
  if (name == "autostart") { auto_start.SetValue(checked) }
}
)";

} // namespace

TEST_F(AdminStyleScript, TopLevelCodeCallbacksAndReplies) {
    e.eval(kScript, "__EVAL__");
    EXPECT_EQ(requests, (std::vector<std::string>{"list"}));

    // the server's reply names its callback; one and two string arguments
    e.function<void(std::string)>("onList")("alpha;beta;;gamma");
    // The empty token between the two semicolons is skipped by the script, leaving three names.
    EXPECT_EQ(combo.items, (std::vector<std::string>{"alpha", "beta", "gamma"}));
    EXPECT_EQ(log.back(), "3 servers");
    e.function<void(std::string, std::string)>("onList")("x", "more");
    EXPECT_EQ(log.back(), "extra more");
    EXPECT_EQ(combo.items, (std::vector<std::string>{"x"}));

    // control callbacks
    e.function<void(std::string, bool)>("checkClicked")("autostart", true);
    EXPECT_TRUE(check.checked);
    combo.value = "beta";
    e.function<void(std::string)>("buttonClicked")("apply");
    // The part after "|" is built in the script from the combo's value and the check box state
    // that checkClicked set just before.
    EXPECT_EQ(requests.back(), "apply|beta,true");
    e.function<void(std::string)>("buttonClicked")("disable");
    EXPECT_FALSE(combo.enabled);
    e.function<void(std::string)>("buttonClicked")("other");
    EXPECT_EQ(log.back(), "unknown button other");

    // a missing callback and a failing one are std::exceptions
    EXPECT_THROW(e.function<void(std::string)>("radioButtonClicked")("r"), std::exception);
    // Neither onList overload takes three arguments. Lookup and call stand in one expression, so
    // the check holds whichever of them throws.
    EXPECT_THROW(e.function<void(std::string, std::string, std::string)>("onList")("a", "b", "c"), std::exception);
    EXPECT_EQ(e.evalAs<std::string>("SubStr(\"abcdef\", 2, -1)"), "cdef");
    EXPECT_EQ(e.evalAs<std::string>("SubStr(\"abcdef\", 6, 1)"), "");
    // A host function's exception reaches the C++ caller with its own type, and the next line
    // shows a script catching the same type by name.
    EXPECT_THROW(e.eval("SubStr(\"abcdef\", 7, 1)"), std::out_of_range);
    EXPECT_EQ(e.evalAs<std::string>("try { SubStr(\"abc\", 9, 1) } catch (out_of_range e) { \"caught\" }"), "caught");
}

TEST_F(AdminStyleScript, NullControlsAndSyntaxErrors) {
    // a lookup that finds nothing gives null; helpers accept it, members refuse it
    EXPECT_TRUE(e.evalAs<bool>("is_var_null(ComboBox(\"nope\"))"));
    e.eval("Clear(ComboBox(\"nope\"))");
    EXPECT_THROW(e.eval("Enable(ComboBox(\"nope\"), true)"), harlune::script::EvalError);
    try {
        // The call's parenthesis is never closed, so the text fails to parse; the message must
        // still carry the words the check below looks for.
        e.eval("def buttonClicked(name) {\n  RemoteExec(\"x\"\n}\n", "__EVAL__");
        FAIL() << "no syntax error";
    } catch (const std::exception& x) {
        EXPECT_NE(std::string(x.what()).find("during evaluation"), std::string::npos) << x.what();
    }
}
