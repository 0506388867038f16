# The panel's height: the height mode, the stored manual height and its writer thread, and the
# pure geometry of the display limit, the resize edge and the popup's move-and-resize.
tallyfern_area(panel LAYER data DEPENDS model storage TESTS panel)
