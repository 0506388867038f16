# The tray icon without Qt: the mark's loader, the gauge renderer and the presentation (tooltip
# and icon) of the starred metrics. The mark and the packaged image come from tools/tray.
tallyfern_area(tray_icon LAYER features DEPENDS model providers service
               LIBS PkgConfig::PUGIXML PkgConfig::CAIRO TESTS tray_icon)
