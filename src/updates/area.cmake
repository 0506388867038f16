tallyfern_area(updates DEPENDS model LIBS tallyfern_deps_net TESTS updates)
