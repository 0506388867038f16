tallyfern_area(updates DEPENDS app_config log model net platform LIBS tallyfern_deps_net TESTS updates)
