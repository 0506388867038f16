#pragma once

// What the webview engine reads from the process before its first webview exists.

namespace tallyfern::shell {

// Drops every inherited remote-debugging setting (the engine's environment variable and the
// --remote-debugging-* switches in its flags variable and on the command line, which is
// compacted in place), then opens DevTools on 127.0.0.1 only when TALLYFERN_DEVTOOLS_PORT holds
// a port number. Must run before QApplication.
void prepare_webview_environment(int& argc, char** argv);

// Starts the page's prefers-color-scheme in the desktop's theme: the engine reads the switch when
// the first webview is created, so this runs before that and after the theme could be read.
void set_webview_start_scheme(bool dark);

}  // namespace tallyfern::shell
