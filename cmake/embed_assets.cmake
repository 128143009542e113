# Writes a C++ source that holds every file of the asset tree, so that the program carries its
# catalogs, skills and page inside itself. Run with cmake -P and these variables:
#   ASSETS_DIR    the asset tree (catalog/, skills/, web/)
#   CATALOG_DIR   where the catalog files come from (a drive builder's own folder, or assets/catalog)
#   API_BASE_URL, PAY_BASE_URL   the cloud service's addresses written into catalog/cloud.json
#   OUTPUT        the source file to write
set(placeholder_api "https://api.tamrik.invalid")
set(placeholder_pay "https://pay.tamrik.invalid")

file(GLOB_RECURSE tree_files RELATIVE "${ASSETS_DIR}" "${ASSETS_DIR}/skills/*" "${ASSETS_DIR}/web/*")
file(GLOB catalog_files RELATIVE "${CATALOG_DIR}" "${CATALOG_DIR}/*.json")
set(names)
set(sources)
foreach(name IN LISTS tree_files)
  list(APPEND names "${name}")
  list(APPEND sources "${ASSETS_DIR}/${name}")
endforeach()
foreach(name IN LISTS catalog_files)
  list(APPEND names "catalog/${name}")
  list(APPEND sources "${CATALOG_DIR}/${name}")
endforeach()
# Sorted by the name alone, the key the program searches by: with anything after the name in the
# key, a name that begins another (a.js, a.js.map) could sort after it and never be found.
set(sorted_names ${names})
list(SORT sorted_names)

set(arrays "")
set(table "")
set(index 0)
foreach(name IN LISTS sorted_names)
  list(FIND names "${name}" position)
  list(GET sources ${position} source)
  if(name STREQUAL "catalog/cloud.json")
    file(READ "${source}" text)
    string(REPLACE "${placeholder_api}" "${API_BASE_URL}" text "${text}")
    string(REPLACE "${placeholder_pay}" "${PAY_BASE_URL}" text "${text}")
    string(HEX "${text}" hex)
  else()
    file(READ "${source}" hex HEX)
  endif()
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "static const unsigned char file${index}[] = {${bytes}0x00};\n")
  string(APPEND table "    {\"${name}\", file${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUTPUT}.new" "// Generated from the asset tree by cmake/embed_assets.cmake; do not edit.
#include \"embedded/embedded_table.h\"

namespace tamrik::embedded {
${arrays}
extern constexpr EmbeddedEntry kEntries[] = {
${table}};
const std::size_t kEntryCount = ${index};
static_assert(sortedByPath(kEntries), \"the embedded table must be sorted by path\");

}  // namespace tamrik::embedded
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
