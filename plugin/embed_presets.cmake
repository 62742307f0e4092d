# Writes OUT: a C++ table of every preset file in DIR, the plug-in's fallback
# when no installed presets folder is found.
file(GLOB files "${DIR}/*.talpreset")
list(SORT files)
set(rows "")
foreach(f IN LISTS files)
  get_filename_component(key "${f}" NAME_WE)
  file(READ "${f}" text)
  string(APPEND rows "        {\"${key}\", R\"talpreset(${text})talpreset\"},\n")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from presets/ by plugin/embed_presets.cmake.
#include \"presets.h\"

const std::vector<BundledPreset>& bundledPresets() {
    static const std::vector<BundledPreset> table = {
${rows}    };
    return table;
}
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
