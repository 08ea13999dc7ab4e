/*
 * Gives each name an integer id that is also its index in names_, while ids_ leads from text back
 * to id. The constructor interns the built-in names first, so their ids equal the BuiltinName
 * values.
 */
#include "admin/script/NameTable.h"

namespace harlune::script {

NameTable::NameTable() {
    static const char* const builtin[] = {
        "void", "bool", "string", "Vector", "Map", "Pair", "Map_Pair", "Function", "Dynamic_Object", "Type_Info",
        "Range", "runtime_error", "eval_error", "arithmetic_error", "out_of_range", "range_error", "exception",
        "future", "AST_Node", "Object", "Number", "char", "int8_t", "uint8_t", "int16_t", "uint16_t", "int", "uint32_t", "int64_t", "size_t",
        "long_long", "unsigned_long_long", "float", "double", "long_double", "this", "_", "method_missing",
        "to_string", "clone", "==", "=", "[]"};
    // Only the count is checked; the order must be kept in step with BuiltinName by hand, as
    // "void" gets id 0 and "bool" id 1.
    static_assert(sizeof(builtin) / sizeof(builtin[0]) == N_BuiltinCount, "builtin names out of step");
    for (const char* n : builtin) intern(n);
}

int NameTable::intern(const std::string& name) {
    auto it = ids_.find(name);
    if (it != ids_.end()) return it->second;
    int id = static_cast<int>(names_.size());
    names_.push_back(name);
    ids_.emplace(name, id);
    return id;
}

bool NameTable::rename(int id, const std::string& newName) {
    if (ids_.count(newName)) return false;
    // The old spelling stays in ids_ and still finds this id, while name() now gives the new one.
    names_[static_cast<size_t>(id)] = newName;
    ids_.emplace(newName, id);
    return true;
}

int NameTable::find(const std::string& name) const {
    auto it = ids_.find(name);
    return it == ids_.end() ? -1 : it->second;
}

} // namespace harlune::script
