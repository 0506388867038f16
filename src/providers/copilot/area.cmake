tallyfern_area(providers/copilot LAYER vendors DEPENDS model log platform net providers providers/apikey
               LIBS tallyfern_deps_storage TESTS copilot)
