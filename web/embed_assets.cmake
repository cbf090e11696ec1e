# Writes OUTPUT, a C++ source with the page's files as byte arrays and the
# table WebAssets() over them. Called with -DPAGE_DIR=... -DOUTPUT=...
set(assets "index.html:/:text/html" "app.js:/app.js:text/javascript" "style.css:/style.css:text/css")
set(arrays "")
set(entries "")
set(n 0)
foreach(asset ${assets})
  string(REPLACE ":" ";" parts "${asset}")
  list(GET parts 0 file)
  list(GET parts 1 path)
  list(GET parts 2 type)
  file(READ ${PAGE_DIR}/${file} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND arrays "const char kData${n}[] = {${bytes} 0};\n")
  string(APPEND entries "        {\"${path}\", \"${type}; charset=utf-8\", kData${n}, ${size}},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from web/page by web/embed_assets.cmake; do not edit.\n"
  "#include \"web/web_assets.h\"\n\nnamespace rn::web {\nnamespace {\n${arrays}}  // namespace\n\n"
  "const std::vector<CAsset>& WebAssets() {\n    static const std::vector<CAsset> kAssets = {\n${entries}    };\n"
  "    return kAssets;\n}\n\n}  // namespace rn::web\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.tmp ${OUTPUT})
