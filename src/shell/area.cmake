# The Qt desktop shell; the program's entry is src/app/main.cpp.
find_package(Qt6 REQUIRED COMPONENTS Widgets Network DBus WebEngineWidgets WebChannel Svg)
# X11: the pointer queries of the in-process resize drag, the window-manager states and the
# global shortcut's key grabs.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-keysyms xcb-xkb)
tallyfern_area(shell DEPENDS app app_config async commands log model panel phone platform providers
                           service settings storage tray_icon updates
                     LIBS Qt6::Widgets Qt6::Network Qt6::DBus Qt6::WebEngineWidgets Qt6::WebChannel
                          Qt6::Svg PkgConfig::XCB
               TESTS webhost window tray desktop)
set_target_properties(tallyfern_shell PROPERTIES AUTOMOC ON)
