// The dialog description of a package is checked before the toolkit's
// resource system reads it: what a dialog plausibly needs passes, classes
// outside the list, subclasses, files, entities, references that loop or
// reach the client's own resources, and nesting or counts past the bounds
// do not.
#include "admin/AdminPackageCheck.h"
#include "harness/BuildPaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string packageText(const std::string& name) {
    // The packages are read from the source tree, so the test does not depend on the directory it
    // is started in. A missing package reads as an empty document.
    std::ifstream f(std::string(HARLUNE_SOURCE_DIR) + "/tests/admin/packages/" + name, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A resource document around the given objects.
std::string resource(const std::string& objects) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource xmlns=\"http://www.wxwidgets.org/wxxrc\">" +
           objects + "</resource>";
}

std::string dialog(const std::string& inside) {
    // The dialog is an object itself and adds one to both the depth and the count of whatever it
    // holds.
    return "<object class=\"wxDialog\" name=\"mainDialog\">" + inside + "</object>";
}

// n objects, each inside the one before.
std::string nested(size_t n) {
    // All opening tags come first and all closing tags after them, so nested(3) is three opening
    // tags followed by three closing ones. The chain in the refusal test relies on this to find
    // the innermost panel by its offset.
    std::string open, close;
    for (size_t i = 0; i < n; ++i) {
        open += "<object class=\"wxPanel\">";
        close += "</object>";
    }
    return open + close;
}

std::string problem(const std::string& document) {
    // The callback tells the check which names belong to the client's own resources; in these
    // tests "aboutDialog" is the only one. The answer is the reason for a refusal, or an empty
    // string when the document passes.
    AdminPackageCheck check([](const std::string& name) { return name == "aboutDialog"; });
    return check.problem(document.data(), document.size());
}

TEST(AdminPackageCheck, OrdinaryDialogsPass) {
    EXPECT_EQ(problem(packageText("sample.xrc")), "");
    EXPECT_EQ(problem(packageText("hostile.xrc")), "") << "its dialogs are ordinary; its script is not";
    // A reference to an object of the package, used twice.
    EXPECT_EQ(problem(resource(dialog("<object class=\"wxBoxSizer\">"
                                      "<object_ref ref=\"row\"/><object_ref ref=\"row\"/></object>") +
                               "<object class=\"sizeritem\" name=\"row\"><object class=\"wxButton\"/></object>")),
              "");
    // Bitmaps of the stock art; a book page's "selected" is no bitmap.
    EXPECT_EQ(problem(resource(dialog("<object class=\"wxBitmapButton\"><bitmap stock_id=\"wxART_HELP\"/></object>"
                                      "<object class=\"wxNotebook\"><object class=\"notebookpage\">"
                                      "<selected>1</selected><object class=\"wxPanel\"/></object></object>"))),
              "");
    // The bounds themselves.
    EXPECT_EQ(problem(resource(dialog(nested(AdminPackageCheck::MAX_DEPTH - 2)))), "");
}

TEST(AdminPackageCheck, WhatTheToolkitMustNotSeeIsRefused) {
    std::string many;
    // MAX_OBJECTS texts would just fit by themselves; the dialog put around them in the table
    // makes one object too many.
    for (size_t i = 0; i < AdminPackageCheck::MAX_OBJECTS; ++i)
        many += "<object class=\"wxStaticText\"/>";
    // Ten levels of references, each naming the one below twice: 2^10
    // copies of the bottom object from a document of a few lines.
    std::string doubling = "<object class=\"wxPanel\" name=\"r0\"><object class=\"wxButton\"/></object>";
    // Each level doubles the one below: r1 holds two copies of r0, r2 four, and r11 2^11 = 2048,
    // each a panel with a button. The document itself has only a few dozen elements, so the check
    // must count what references expand to, not just what is written.
    for (int i = 1; i <= 11; ++i)
        doubling += "<object class=\"wxPanel\" name=\"r" + std::to_string(i) + "\"><object_ref ref=\"r" +
                    std::to_string(i - 1) + "\"/><object_ref ref=\"r" + std::to_string(i - 1) + "\"/></object>";
    // The start of a chain that is deep only once its references are followed. The text is
    // inserted after the three opening tags of nested(3), so each reference sits in the innermost
    // panel. Every link adds its own panel and those three, which makes 15 * 4 + 1 = 61 panels
    // below the dialog for c15, while no object in the chain is written more than five deep.
    std::string chain = "<object class=\"wxPanel\" name=\"c0\"/>";
    // Fifteen levels of references, each four panels deep.
    for (int i = 1; i <= 15; ++i)
        chain += "<object class=\"wxPanel\" name=\"c" + std::to_string(i) + "\">" + nested(3).insert(
                     3 * std::string("<object class=\"wxPanel\">").size(),
                     "<object_ref ref=\"c" + std::to_string(i - 1) + "\"/>") + "</object>";
    struct Case {
        const char* what;
        std::string document;
        // A fragment of the expected reason, not the whole message. It ties each document to the
        // rule it breaks, so a document refused for some other reason fails the test.
        const char* problem;
    };
    // Each document breaks one rule inside an otherwise ordinary resource, apart from the last
    // two, which fail as documents. Loops appear in three forms: a reference that names itself,
    // one that names the object around it, and two objects that name each other. The stock bitmap
    // case has both a stock_id and a file name as its text, so the presence of a stock_id must not
    // be enough to pass.
    const Case cases[] = {
        {"a subclass", resource(dialog("<object class=\"wxButton\" subclass=\"wxProcess\"/>")), "subclass"},
        {"a class outside the list", resource(dialog("<object class=\"wxProcess\"/>")), "\"wxProcess\""},
        {"a window that browses files", resource(dialog("<object class=\"wxGenericDirCtrl\"/>")),
         "\"wxGenericDirCtrl\""},
        {"an object without a class", resource(dialog("<object name=\"x\"/>")), "without a class"},
        {"a dialog inside the dialog",
         resource(dialog("<object class=\"wxDialog\" name=\"inner\"/>")), "inside another object"},
        {"a reference to itself", resource(dialog("<object_ref ref=\"me\" name=\"me\"/>")), "contains itself"},
        {"a reference to its own container",
         resource(dialog("<object class=\"wxPanel\" name=\"p\"><object_ref ref=\"p\"/></object>")),
         "contains itself"},
        {"references that name each other",
         resource(dialog("") + "<object class=\"wxPanel\" name=\"a\"><object_ref ref=\"b\"/></object>"
                               "<object class=\"wxPanel\" name=\"b\"><object_ref ref=\"a\"/></object>"),
         "contains itself"},
        {"a reference to the client's own resource", resource(dialog("<object_ref ref=\"aboutDialog\"/>")),
         "client's own"},
        {"a reference to nothing", resource(dialog("<object_ref ref=\"nowhere\"/>")), "does not define"},
        {"10,000 nested objects", resource(dialog(nested(10000))), "nested deeper"},
        {"3,000 nested objects", resource(dialog(nested(3000))), "nested deeper"},
        {"more objects than the bound", resource(dialog(many)), "more than"},
        {"references that repeat past the bound", resource(dialog("<object_ref ref=\"r11\"/>") + doubling),
         "with what references repeat"},
        {"references that nest past the bound", resource(dialog("<object_ref ref=\"c15\"/>") + chain),
         "nested deeper"},
        {"a bitmap from a file", resource(dialog("<object class=\"wxStaticBitmap\"><bitmap>/dev/zero</bitmap>"
                                                 "</object>")),
         "not stock art"},
        {"a stock bitmap with a file behind it",
         resource(dialog("<object class=\"wxBitmapButton\"><bitmap stock_id=\"nonesuch\">/etc/shadow</bitmap>"
                         "</object>")),
         "from a file"},
        {"an icon object from a file", resource("<object class=\"wxIcon\" name=\"i\">/proc/self/environ</object>"),
         "not stock art"},
        {"entities", "<?xml version=\"1.0\"?><!DOCTYPE resource [<!ENTITY e \"<object class='wxProcess'/>\">]>"
                     "<resource>&e;</resource>",
         "document type"},
        {"not XML", "<resource><object class=\"wxDialog\">", "not well-formed"},
    };
    for (const Case& c : cases) {
        const std::string why = problem(c.document);
        // A document that wrongly passes gives an empty reason, in which no fragment is found, so
        // this one check also catches acceptance.
        EXPECT_NE(why.find(c.problem), std::string::npos) << c.what << ": \"" << why << "\"";
    }
}

} // namespace
