#pragma once
// Interned names of one engine: identifiers, operators and type names become
// small integers so that lookups compare integers, not strings.
#include <string>
#include <unordered_map>
#include <vector>

namespace harlune::script {

// Names interned first, in this order, so that their ids are fixed.
enum BuiltinName : int {
    N_void, N_bool, N_string, N_Vector, N_Map, N_Pair, N_Map_Pair, N_Function, N_Dynamic_Object, N_Type_Info,
    N_Range, N_runtime_error, N_eval_error, N_arithmetic_error, N_out_of_range, N_range_error, N_exception,
    N_future, N_AST_Node, N_Object, N_Number,
    // numeric types, in NumType order
    N_char, N_int8_t, N_uint8_t, N_int16_t, N_uint16_t, N_int, N_uint32_t, N_int64_t, N_size_t, N_long_long,
    N_unsigned_long_long, N_float, N_double, N_long_double,
    // identifiers the interpreter knows
    N_this, N_placeholder, N_method_missing, N_to_string, N_clone, N_eq, N_assign, N_index,
    N_BuiltinCount
};

class NameTable {
public:
    NameTable();
    int intern(const std::string& name);
    // -1 when the name was never interned.
    int find(const std::string& name) const;
    // Gives an id a new name; false when that name has an id already.
    bool rename(int id, const std::string& newName);
    const std::string& name(int id) const { return names_[static_cast<size_t>(id)]; }
    static bool isNumericType(int id) { return id >= N_char && id <= N_long_double; }

private:
    std::unordered_map<std::string, int> ids_;
    std::vector<std::string> names_;
};

} // namespace harlune::script
