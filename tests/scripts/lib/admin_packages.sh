# Administration packages for the script tests and the benchmark: a small
# dialog with one button, objects added to its sizer, and a script,
# enciphered under "letmein" by the build's adminpack. Needs build and work.
adminpack="$build/tools/adminpack/adminpack"
[ -x "$adminpack" ] || { echo "SKIP: $adminpack is not built"; exit 77; }

admin_package() { # name, objects, script
    cat >"$work/$1.xrc" <<XRC
<?xml version="1.0" encoding="UTF-8"?>
<resource xmlns="http://www.wxwidgets.org/wxxrc" version="2.3.0.1">
  <object class="wxDialog" name="mainDialog">
    <title>Hostile</title>
    <object class="wxBoxSizer">
      <orient>wxVERTICAL</orient>
      <object class="sizeritem"><object class="wxButton" name="pokeButton"><label>Poke</label></object></object>
      $2
    </object>
  </object>
  <object class="script" name="script"><![CDATA[
$3
]]></object>
</resource>
XRC
    "$adminpack" encrypt -p letmein "$work/$1.xrc" "$work/$1.bin" || exit 1
}

# n panels, each inside the one before.
nested_panels() { # n
    local out= i
    for ((i = 0; i < $1; i++)); do out+='<object class="wxPanel">'; done
    for ((i = 0; i < $1; i++)); do out+='</object>'; done
    printf '%s' "$out"
}
