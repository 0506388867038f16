#pragma once

// What the webview engine reads from the process before the application object exists.

namespace tallyfern::shell {

// Drops every inherited remote-debugging setting (the engine's environment variable and the
// --remote-debugging-* switches in its flags variable and on the command line, which is
// compacted in place), then opens DevTools on 127.0.0.1 only when TALLYFERN_DEVTOOLS_PORT holds
// a port number. Must run before QApplication.
void prepare_webview_environment(int& argc, char** argv);

}  // namespace tallyfern::shell
