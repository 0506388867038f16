# The Qt desktop shell and the program; the program's entry is src/shell/main.cpp.
find_package(Qt6 REQUIRED COMPONENTS Widgets Network DBus Quick WebEngineWidgets WebChannel Svg)
# X11: the pointer queries of the in-process resize drag, the window-manager states and the
# global shortcut's key grabs.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-keysyms xcb-xkb)
tallyfern_area(shell LAYER desktop DEPENDS app app_config async commands log model panel phone platform providers
                           service settings storage tray_icon updates
                     LIBS Qt6::Widgets Qt6::Network Qt6::DBus Qt6::Quick Qt6::WebEngineWidgets Qt6::WebChannel
                          Qt6::Svg PkgConfig::XCB
               TESTS shell)
set_target_properties(tallyfern_shell PROPERTIES AUTOMOC ON)

# The program's entry is the program's own source, not the library's.
get_target_property(shell_sources tallyfern_shell SOURCES)
list(FILTER shell_sources EXCLUDE REGEX "/src/shell/main\\.cpp$")
set_property(TARGET tallyfern_shell PROPERTY SOURCES ${shell_sources})

# The program file takes the last label of the application identifier.
add_executable(gaugeway ${PROJECT_SOURCE_DIR}/src/shell/main.cpp)
target_link_libraries(gaugeway PRIVATE tallyfern_shell)
