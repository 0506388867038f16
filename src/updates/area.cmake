tallyfern_area(updates LAYER features DEPENDS app_config async commands log model net platform service LIBS
                   tallyfern_deps_net tallyfern_deps_archive TESTS updates)
