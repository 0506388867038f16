# cmake -DOUTPUT=file.cpp -DSVG=mark.svg -DPNG=mark.png -P embed_tray.cmake
# Writes the mark document as a raw string literal and the image as bytes behind the accessors
# of src/tray_icon/builtin_resources.hpp.
file(READ ${SVG} svg)
string(FIND "${svg}" ")tfsvg\"" clash)
if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${SVG} holds the raw string delimiter")
endif()
file(READ ${PNG} png HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," png_bytes "${png}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" png_bytes "${png_bytes}")
set(text "// Generated from resources/tray by tools/tray/embed_tray.cmake.\n")
string(APPEND text "#include \"tray_icon/builtin_resources.hpp\"\n\nnamespace tallyfern::tray_icon {\n")
string(APPEND text "\nstd::string_view builtin_tray_mark_svg() {\n    static constexpr char kText[] = R\"tfsvg(${svg})tfsvg\";\n    return {kText, sizeof kText - 1};\n}\n")
string(APPEND text "\nstd::span<const unsigned char> builtin_tray_png() {\n    static constexpr unsigned char kBytes[] = {\n${png_bytes}};\n    return kBytes;\n}\n")
string(APPEND text "\n}  // namespace tallyfern::tray_icon\n")
file(WRITE ${OUTPUT}.new "${text}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
