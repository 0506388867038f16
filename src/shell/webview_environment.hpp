#pragma once

// What the webview engine reads from the process before its first webview exists.

namespace tallyfern::shell {

// Drops every inherited remote-debugging setting (the engine's environment variable and the
// --remote-debugging-* switches in its flags variable and on the command line, which is
// compacted in place), then opens DevTools on 127.0.0.1 only when TALLYFERN_DEVTOOLS_PORT holds
// a port number. Must run before QApplication.
void prepare_webview_environment(int& argc, char** argv);

// The panel is composited in software: the page is small, and the program then starts no OpenGL
// driver (whose start and memory would be most of the program's own). An environment that names
// a Qt Quick backend or an X11 GL integration keeps its choice; the warnings that only report
// the missing OpenGL are dropped. Runs before QApplication; `end_software_compositing_setup`
// runs once it exists, so that programs started from here keep the desktop's OpenGL.
void begin_software_compositing_setup();
void end_software_compositing_setup();

// Starts the page's prefers-color-scheme in the desktop's theme: the engine reads the switch when
// the first webview is created, so this runs before that and after the theme could be read.
void set_webview_start_scheme(bool dark);

// Whether prepare_webview_environment opened DevTools.
bool webview_devtools_open();

// The engine's report of its graphics and start parameters on standard error, written when the
// first webview is made, only when `report` holds; QT_LOGGING_RULES still decides over it.
void set_webview_start_report(bool report);

}  // namespace tallyfern::shell
