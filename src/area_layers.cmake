# The layers of the area graph, from the bottom up. An area states its layer in its area.cmake
# and depends only on areas of its own layer or of a layer below it; the layout test refuses an
# area that depends on one above it.
#
#   base      shared records, the application configuration
#   system    operating-system services (child processes included), the log, the task runtime,
#             the database, HTTPS
#   data      prices, local usage logs, the provider interface and registry, the panel height
#   settings  the settings service, account slots, the API-key store
#   vendors   one area per provider, and the API-key conventions they share
#   engine    the refresh service: coordinator, loop, pacing, pace alerts, tray readings
#   surface   the commands the panel page calls and the ports they are served through
#   features  areas that implement commands behind the surface's ports or read the engine's
#             state: phone sync, updates, the tray icon
#   entry     the process entry and the setup sequence that builds every provider
#   desktop   the Qt shell and the program
tallyfern_area_layers(base system data settings vendors engine surface features entry desktop)
