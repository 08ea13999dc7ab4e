#pragma once
// The dialog description of an administration package, checked before the
// toolkit's resource system sees it. The package comes from the network and
// the resource system trusts its documents: it makes any class it knows
// (also one named by "subclass"), follows references wherever they lead and
// builds nesting by recursion. So the document must be one that a dialog
// plausibly needs:
//  - well-formed XML without a document type declaration (no entities);
//  - objects of the ordinary dialog classes only (allowedClasses), the
//    dialog and the script at the top level, none with "subclass";
//  - bitmaps and icons from the toolkit's stock art only, never a file;
//  - references (object_ref) only to objects of the package itself whose
//    name the client's own resources do not use, and none that loops;
//  - at most MAX_DEPTH levels of elements and MAX_OBJECTS objects, counted
//    with the objects that references repeat.
#include <cstddef>
#include <functional>
#include <set>
#include <string>

class AdminPackageCheck {
public:
    // Elements nested in one another: a dialog with notebooks of panels of
    // sizers needs some twenty levels.
    static constexpr size_t MAX_DEPTH = 64;
    // Objects (controls, sizers, sizer items, pages, menu items): a large
    // administration dialog has a few hundred.
    static constexpr size_t MAX_OBJECTS = 2000;

    // The classes an object may have.
    static const std::set<std::string>& allowedClasses();

    // nameTaken tells whether a name is already used by a resource that is
    // loaded (a reference to it would reach that resource instead).
    explicit AdminPackageCheck(std::function<bool(const std::string&)> nameTaken);

    // Empty when the UTF-8 document may be given to the toolkit; otherwise
    // why it may not.
    std::string problem(const char* data, size_t size) const;

private:
    std::function<bool(const std::string&)> taken;
};
