# Writes OUTPUT, a C++ source defining qxb::find_embedded_resource over the files of RESOURCES
# (a ";"-separated list), each under its file name without extension. Run with cmake -P.
set(entries "")
set(arrays "")
set(index 0)
foreach(file ${RESOURCES})
  get_filename_component(name ${file} NAME_WE)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char resource_${index}[] = {${bytes}0};\n")
  string(APPEND entries "    {\"${name}\", {reinterpret_cast<const char*>(resource_${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated from resources/ by resources/embed.cmake; do not edit.
#include \"api/providers/embedded_resources.h\"

#include <utility>

namespace qxb {
namespace {

${arrays}
const std::pair<std::string_view, std::string_view> kResources[] = {
${entries}};

}  // namespace

std::optional<std::string_view> find_embedded_resource(std::string_view name) {
  for (const auto& [key, bytes] : kResources) {
    if (key == name) return bytes;
  }
  return std::nullopt;
}

}  // namespace qxb
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
