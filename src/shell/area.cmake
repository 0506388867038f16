# The Qt desktop shell and the program. The program's entry (main.cpp) is the executable's own
# source, not the library's; the program file takes the last label of the application identifier.
find_package(Qt6 REQUIRED COMPONENTS Widgets Network DBus WebEngineWidgets WebChannel Svg)
# The pointer queries of the in-process resize drag and the window-manager states go to X11.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
tallyfern_area(shell DEPENDS app app_config async commands log model panel platform providers service
                           settings
                     LIBS Qt6::Widgets Qt6::Network Qt6::DBus Qt6::WebEngineWidgets Qt6::WebChannel
                          Qt6::Svg PkgConfig::XCB
               TESTS webhost window)
get_target_property(shell_sources tallyfern_shell SOURCES)
list(FILTER shell_sources EXCLUDE REGEX "/src/shell/main\\.cpp$")
set_property(TARGET tallyfern_shell PROPERTY SOURCES ${shell_sources})
set_target_properties(tallyfern_shell PROPERTIES AUTOMOC ON)

add_executable(gaugeway ${PROJECT_SOURCE_DIR}/src/shell/main.cpp)
target_link_libraries(gaugeway PRIVATE tallyfern_shell)
